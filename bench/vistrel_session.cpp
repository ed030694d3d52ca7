/*
 * Runs one terminal process in a folder of its own and drives it through a chain of blocking
 * steps. start() listens on a control socket, forks the terminal with a rebuilt environment, and
 * waits for the peer to connect and greet. After that, what goes to or comes from the terminal's
 * line passes as text requests over that socket, and the handshake and ending steps are built from
 * send() and expect(). A step that fails leaves its reason in error_ and returns false, so &&
 * chains stop there.
 */
#include "bench/vistrel_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

extern char** environ;

namespace vbench {

namespace {

// Two literals, because a hex escape takes in every hex digit after it: written as one, \x01001
// would be a single escape.
const std::string kHandshake = std::string("KQZ\x01") + "001ENA";
const std::string kContinue = "KQZCONT";
constexpr int kStepMs = 10000; // the bound on every step of a session

// The last lines of a log file, for an error message.
std::string tail_of(const std::string& text, size_t lines) {
    size_t at = text.size();
    // Steps back one newline per turn, so a final newline uses up one of the lines. The test on
    // `at` keeps at - 1 from wrapping round on empty text.
    while (lines-- > 0 && at > 0) {
        const size_t nl = text.rfind('\n', at - 1);
        if (nl == std::string::npos) return text;
        at = nl;
    }
    return text.substr(at);
}

// Whether a child has ended, waiting at most `ms`.
bool reaped(pid_t pid, int ms, int& status) {
    // The child is looked at before the clock, so `ms` of 0 means exactly one look without
    // sleeping. ECHILD counts as ended, since there is nothing left to wait for.
    const int64_t end = now_ns() + static_cast<int64_t>(ms) * 1'000'000;
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno == ECHILD)) return true;
        if (now_ns() >= end) return false;
        sleep_for(0.002);
    }
}

} // namespace

Session::Session(SessionOptions opt) : opt_(std::move(opt)) {}

Session::~Session() {
    peer_.close(); // the peer ends when its control socket closes
    monitor_.close();
    // This guard matters: kill() with -1 would signal every process the user may signal. pid_ is
    // -1 before the fork and again once the child has been reaped.
    if (pid_ <= 0) return;
    int status = 0;
    if (reaped(pid_, 0, status)) return;
    kill(pid_, SIGTERM);
    if (reaped(pid_, 3000, status)) return;
    kill(pid_, SIGKILL);
    // Blocks until the child is gone, so none is left as a zombie and dir_, destroyed after this
    // body, outlives it.
    waitpid(pid_, &status, 0);
}

// Returns false so that a caller can record the reason and leave in one statement. A later failure
// replaces an earlier one.
bool Session::fail(const std::string& what) {
    error_ = what;
    const std::string log = tail_of(dir_.read("pc.log"), 4);
    if (!log.empty()) error_ += "; the platform log ends:" + log;
    // Keeps the message on one line.
    for (char& c : error_)
        if (c == '\n') c = ' ';
    return false;
}

bool Session::start() {
    if (!dir_.ok()) return fail("cannot make a folder under /tmp");
    if (access(opt_.vistrel.c_str(), X_OK) != 0) return fail("no program at " + opt_.vistrel);
    if (access(opt_.peer.c_str(), X_OK) != 0) return fail("no picture peer at " + opt_.peer);
    const std::string control = dir_.path() + "/peer.sock";
    // An exec: line splits its command at blanks and its options at commas.
    if (opt_.peer.find_first_of(" \t,") != std::string::npos)
        return fail("the peer's path " + opt_.peer + " has a blank or a comma: build elsewhere");
    // Listening comes before the fork, so the socket is there when the peer starts.
    Listener listener = Listener::unix_at(control);
    if (!listener.ok()) return fail("cannot listen on " + control);
    dir_.write("vistrel.cfg", "3F8\n4\n" + opt_.baud + "\n0\n");

    // The caller's own PC_ variables are dropped, so that only the settings added below reach the
    // terminal.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PC_", 3) != 0) env.emplace_back(*e);
    if (opt_.tty.empty()) {
        env.push_back("PC_DISPLAY=none");
    } else {
        env.push_back("PC_DISPLAY=term");
        env.push_back("PC_TERM_GRAPHICS=blocks");
        env.push_back("TERM=xterm-256color");
    }
    env.push_back("PC_LOG=" + dir_.path() + "/pc.log");
    env.push_back("PC_COM1=exec:" + opt_.peer + " " + control + opt_.line_options);
    if (opt_.monitor) env.push_back("PC_MONITOR=unix:" + dir_.path() + "/mon.sock");
    // BENCH_RECORD=1: every run recorded (PC_RECORD), to measure what recording costs.
    if (const char* r = std::getenv("BENCH_RECORD"); r && std::strcmp(r, "1") == 0)
        env.push_back("PC_RECORD=" + dir_.path() + "/session.jsonl");
    // Pointers into the strings of `env`, taken only once it is complete: a later push_back could
    // move the strings and leave these dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = dir_.path() + "/out.txt";
    const std::string err = dir_.path() + "/err.txt";
    pid_ = fork();
    if (pid_ < 0) return fail(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit, not exit, so the child does not flush stdio buffers copied from the parent.
        if (in < 0 || o < 0 || e < 0 || chdir(dir_.path().c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (!opt_.tty.empty()) {
            // Only a session leader without a controlling terminal can take one with TIOCSCTTY, so
            // the new session comes first.
            setsid();
            const int t = open(opt_.tty.c_str(), O_RDWR);
            if (t < 0 || ioctl(t, TIOCSCTTY, 0) != 0) _exit(126);
            dup2(t, 0);
            dup2(t, 1);
            dup2(t, 2);
        }
        char* argv[] = {const_cast<char*>(opt_.vistrel.c_str()), nullptr};
        execve(opt_.vistrel.c_str(), argv, envp.data());
        _exit(127);
    }
    // The peer reports once the terminal has set up its line; a terminal that ends before
    // that says why in its output and log.
    const int64_t end = now_ns() + kStepMs * 1'000'000LL;
    // Each turn waits up to 100 ms for the peer, then checks whether the terminal has ended, so an
    // early end is reported without waiting out the 10 s. The status shown is the raw wait status:
    // on Linux a failed execve, exit code 127, reads as 127 * 256 = 32512.
    while (!peer_.open()) {
        peer_ = listener.accept(100);
        int status = 0;
        if (!peer_.open() && reaped(pid_, 0, status)) {
            pid_ = -1;
            return fail("the terminal ended at its start (status " + std::to_string(status) +
                        "), saying: " + tail_of(dir_.read("out.txt") + dir_.read("err.txt"), 3));
        }
        if (!peer_.open() && now_ns() >= end)
            return fail("the terminal's exec: peer did not report within 10 s");
    }
    std::string hello;
    if (!peer_.line(hello, kStepMs) || hello.rfind("hello ", 0) != 0)
        return fail("the peer did not greet: '" + hello + "'");
    return true;
}

bool Session::peer_send(const std::string& request) {
    return peer_.send(request + "\n") || fail("the peer's control socket is closed");
}

bool Session::peer_reply(std::string& reply, int timeout_ms) {
    if (peer_.line(reply, timeout_ms)) return true;
    return fail("the peer did not answer");
}

bool Session::send(const std::string& bytes, int64_t* sent_ns) {
    std::string reply;
    // Hex keeps newlines and zero bytes in the data from breaking the one-line request.
    if (!peer_send("send " + to_hex(bytes)) || !peer_reply(reply, kStepMs)) return false;
    std::istringstream in(reply);
    std::string word;
    int64_t t = 0;
    if (!(in >> word >> t) || word != "sent") return fail("the peer: " + reply);
    if (sent_ns) *sent_ns = t;
    return true;
}

bool Session::send_record(unsigned pixels, int32_t delta, int64_t* sent_ns) {
    std::string reply;
    if (!peer_send("record " + std::to_string(pixels) + " " + std::to_string(delta)) ||
        !peer_reply(reply, kStepMs))
        return false;
    std::istringstream in(reply);
    std::string word;
    int64_t t = 0;
    if (!(in >> word >> t) || word != "sent") return fail("the peer: " + reply);
    if (sent_ns) *sent_ns = t;
    return true;
}

// Only sends the request. peer_reply() takes the next line whichever request it answers, so
// expect_end() must come before another call that reads a reply.
bool Session::expect_begin(const std::string& bytes, int timeout_ms) {
    return peer_send("expect " + to_hex(bytes) + " " + std::to_string(timeout_ms));
}

bool Session::expect_end(const std::string& bytes, int timeout_ms, int64_t* first_ns,
                         int64_t* last_ns) {
    std::string reply;
    // Waits kStepMs longer than the peer was told to, so the peer's own answer about a time-out
    // can still arrive: 10000 ms there is 20000 ms here.
    if (!peer_reply(reply, timeout_ms + kStepMs)) return false;
    std::istringstream in(reply);
    std::string word;
    int64_t first = 0, last = 0;
    if (!(in >> word >> first >> last) || word != "got") {
        std::string came;
        // Without a blank in the reply, find() gives npos, and npos + 1 wraps to 0: the whole
        // reply is then decoded.
        from_hex(reply.substr(reply.find(' ') + 1), came);
        for (char& c : came)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                c = '.';
        return fail("the terminal did not send \"" + bytes + "\" within " +
                    std::to_string(timeout_ms) + " ms (it sent \"" + came + "\")");
    }
    if (first_ns) *first_ns = first;
    if (last_ns) *last_ns = last;
    return true;
}

bool Session::expect(const std::string& bytes, int timeout_ms, int64_t* first_ns,
                     int64_t* last_ns) {
    return expect_begin(bytes, timeout_ms) && expect_end(bytes, timeout_ms, first_ns, last_ns);
}

Stream* Session::monitor() {
    if (!opt_.monitor) return nullptr;
    // A failed connection is tried again at the next call. The pointer returned is to a member, so
    // the session keeps ownership.
    if (!monitor_.open()) monitor_ = connect_unix(dir_.path() + "/mon.sock", kStepMs);
    return monitor_.open() ? &monitor_ : nullptr;
}

bool Session::monitor_ok(const std::string& request, int timeout_ms) {
    Stream* m = monitor();
    if (!m) return fail("cannot connect to the monitor");
    const std::string reply = m->request(request, timeout_ms);
    // A plain text search: the reply must hold these characters exactly, with no blank after the
    // colon.
    if (reply.find("\"ok\":true") == std::string::npos)
        return fail("monitor '" + request + "': " + (reply.empty() ? "no reply" : reply));
    return true;
}

bool Session::handshake() {
    return send(kHandshake) && expect(kContinue, kStepMs);
}

bool Session::to_talkback() {
    return handshake();
}

bool Session::to_picture() {
    return handshake() && handshake() && handshake();
}

bool Session::next_picture() {
    return send("\x01") && handshake();
}

bool Session::wait_exit(int timeout_ms) {
    int status = 0;
    if (!reaped(pid_, timeout_ms, status))
        return fail("the terminal did not end within " + std::to_string(timeout_ms) + " ms");
    // Already reaped, so the number may be reused; clearing it keeps the destructor from
    // signalling some other process.
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("the terminal ended with status " + std::to_string(status));
    return true;
}

bool Session::end_after_verdict() {
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // zero byte and be empty.
    return send(std::string("\0\xFF", 2)) && expect(kContinue, kStepMs) && wait_exit(kStepMs);
}

bool Session::end_from_talkback() {
    return send("\xFF") && expect(kContinue, kStepMs) && wait_exit(kStepMs);
}

} // namespace vbench
