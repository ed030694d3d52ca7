#include "bench/vistrel_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/vistrel_session.h"

namespace vbench {

namespace {

constexpr int kSettleMs = 50; // a terminal left alone this long is asleep again
const std::string kResend = "KQZRESDKQZRESDKQZRESD";

// The talkback session: how long it stays idle, how many bytes it drips and how far apart,
// and the latency samples.
constexpr double kIdleSeconds = 3;
constexpr int kDripBytes = 6;
constexpr double kDripGap = 0.5;
constexpr int kLatencySamples = 5;
constexpr double kLatencyGap = 0.3; // each sample on a terminal that has gone back to sleep

// The talkback drip: kDripBytes bytes through `send`, kDripGap apart, then one gap more; false
// as soon as a send fails.
template <typename Send> bool drip(Send send) {
    const int64_t t0 = now_ns();
    for (int i = 0; i < kDripBytes; ++i) {
        sleep_until_ns(t0 + static_cast<int64_t>(i * kDripGap * 1e9));
        if (!send()) return false;
    }
    sleep_until_ns(t0 + static_cast<int64_t>(kDripBytes * kDripGap * 1e9));
    return true;
}

// A cost shared out over `n` (bytes, wakes); system calls stay uncounted where they were.
Cost per(Cost c, double n) {
    c.cpu_s /= n;
    c.wakes /= n;
    if (c.syscalls >= 0) c.syscalls /= n;
    return c;
}

// Runs a program with its output in a file; false when it fails or runs past `timeout_s`.
bool run_captured(const std::vector<std::string>& args, int timeout_s, std::string& out) {
    TempDir dir;
    const std::string file = dir.path() + "/out";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(fd, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    const int64_t end = now_ns() + static_cast<int64_t>(timeout_s) * 1'000'000'000;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (now_ns() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        sleep_for(0.05);
    }
    out = dir.read("out");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool raw_tty(int fd, bool slow) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    if (slow) cfsetspeed(&t, B19200);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

void CostMeter::mark() {
    start_ = usage_of(pid_);
    calls0_ = calls_.count();
}

Cost CostMeter::since() const {
    const Usage u = usage_of(pid_);
    Cost c;
    c.cpu_s = u.cpu_s - start_.cpu_s;
    c.wakes = static_cast<double>(u.wakes - start_.wakes);
    const long long n = calls_.count();
    if (n >= 0 && calls0_ >= 0) c.syscalls = static_cast<double>(n - calls0_);
    return c;
}

// One picture record on a fresh terminal: the cost from the moment the host writes it until
// the terminal has sent its verdict and gone back to waiting. The record's checksum is off by
// one, so the verdict (KQZRESD three times) comes on the wire without a key being pressed;
// everything up to the verdict is what a good picture costs too.
std::optional<RecordRun> record_run(const std::string& vistrel, const std::string& peer, bool pace,
                                    std::string& error) {
    Session s({vistrel, peer, pace ? ",pace" : "", "19200", false});
    const double line_s = line_time(pace ? kPacedBps : kNominalBps);
    const int verdict_ms = static_cast<int>(line_s * 4000) + 10000;
    if (!s.start() || !s.to_picture()) {
        error = s.error();
        return std::nullopt;
    }
    sleep_for(kSettleMs / 1e3);
    CostMeter meter(s.pid());
    RecordRun r;
    int64_t sent = 0, verdict = 0, verdict_end = 0;
    if (!s.send_record(kPicturePixels, 1, &sent) ||
        !s.expect(kResend, verdict_ms, &verdict, &verdict_end)) {
        error = s.error();
        return std::nullopt;
    }
    sleep_until_ns(verdict_end + kAftermathMs * 1'000'000LL);
    r.cost = meter.since();
    r.wall_s = static_cast<double>(verdict - sent) / 1e9;
    if (!s.end_after_verdict()) {
        error = s.error();
        return std::nullopt;
    }
    return r;
}

std::optional<RecordRun> record_cycles_run(const std::string& vistrel, const std::string& peer,
                                           int cycles, std::string& error) {
    Session s({vistrel, peer, "", "19200", false});
    const int verdict_ms = static_cast<int>(line_time(kNominalBps) * 4000) + 10000;
    if (!s.start() || !s.to_picture()) {
        error = s.error();
        return std::nullopt;
    }
    sleep_for(kSettleMs / 1e3);
    CostMeter meter(s.pid());
    const int64_t begin = now_ns();
    for (int k = 0; k < cycles; ++k) {
        if (!s.send_record(kPicturePixels, 1, nullptr) || !s.expect(kResend, verdict_ms) ||
            !s.next_picture()) {
            error = s.error() + " (cycle " + std::to_string(k + 1) + ")";
            return std::nullopt;
        }
    }
    const int64_t end = now_ns();
    sleep_until_ns(end + kAftermathMs * 1'000'000LL);
    RecordRun r;
    r.cost = meter.since();
    r.cost.cpu_s /= cycles;
    r.cost.wakes /= cycles;
    if (r.cost.syscalls >= 0) r.cost.syscalls /= cycles;
    r.wall_s = static_cast<double>(end - begin) / 1e9 / cycles;
    return r;
}

// socat between two ptys moving one record written in one piece, as the peer writes it; its
// cost until the last byte is out and it has gone back to waiting.
std::optional<Cost> relay_run(const std::string& socat, bool slow, std::string& error) {
    TempDir dir;
    const std::string a = dir.path() + "/a", b = dir.path() + "/b";
    const std::string opts = std::string(",raw,echo=0") + (slow ? ",b19200" : "");
    const std::string pty_a = "PTY,link=" + a + opts, pty_b = "PTY,link=" + b + opts;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(socat.c_str(), socat.c_str(), pty_a.c_str(), pty_b.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGTERM);
            int st;
            waitpid(pid, &st, 0);
        }
    } reap{pid};
    const int64_t end = now_ns() + 5'000'000'000LL;
    while ((access(a.c_str(), F_OK) != 0 || access(b.c_str(), F_OK) != 0) && now_ns() < end)
        sleep_for(0.005);
    const int wfd = open(a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int rfd = open(b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct Close {
        int a, b;
        ~Close() {
            if (a >= 0) close(a);
            if (b >= 0) close(b);
        }
    } closer{wfd, rfd};
    if (wfd < 0 || rfd < 0) {
        error = "socat made no ptys within 5 s";
        return std::nullopt;
    }
    if (!raw_tty(wfd, slow) || !raw_tty(rfd, slow)) {
        error = std::string("cannot set the relay's ptys raw: ") + std::strerror(errno);
        return std::nullopt;
    }
    sleep_for(kSettleMs / 1e3);
    const std::string record = picture_record(kPicturePixels, 1);
    CostMeter meter(pid);
    size_t written = 0;
    std::string got;
    int64_t last = 0;
    const int64_t until = now_ns() + 10'000'000'000LL;
    while (got.size() < record.size() && now_ns() < until) {
        pollfd fds[2] = {{rfd, POLLIN, 0}, {written < record.size() ? wfd : -1, POLLOUT, 0}};
        if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLOUT) {
            const ssize_t n = write(wfd, record.data() + written, record.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
        }
        if (fds[0].revents & POLLIN) {
            char buf[16384];
            const ssize_t n = read(rfd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
                last = now_ns();
            }
        }
    }
    if (got != record) {
        error = "the relay moved " + std::to_string(got.size()) + " of " +
                std::to_string(record.size()) + " bytes" +
                (got.size() == record.size() ? ", changed" : "");
        return std::nullopt;
    }
    sleep_until_ns(last + kAftermathMs * 1'000'000LL);
    return meter.since();
}

namespace {

// Children of this process, each running a loop until it is killed; killed and reaped with
// this object.
class Children {
public:
    Children() = default;
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;
    ~Children() {
        for (pid_t k : pids_) {
            kill(k, SIGKILL);
            int st;
            waitpid(k, &st, 0);
        }
    }
    // A child that runs `loop`; false with `error` set when none could be made.
    template <typename Loop> bool start(const Loop& loop, std::string& error) {
        const pid_t pid = fork();
        if (pid < 0) {
            error = std::string("cannot fork: ") + std::strerror(errno);
            return false;
        }
        if (pid == 0) {
            loop();
            _exit(0);
        }
        pids_.push_back(pid);
        return true;
    }
    pid_t last() const { return pids_.back(); }

private:
    std::vector<pid_t> pids_;
};

// A child of this process that runs `loop` until killed; its cost while `drive` runs.
template <typename Loop, typename Drive>
std::optional<Cost> child_cost(Loop loop, Drive drive, double n, std::string& error) {
    Children kids;
    if (!kids.start(loop, error)) return std::nullopt;
    sleep_for(0.1); // started and asleep
    CostMeter meter(kids.last());
    if (!drive()) {
        error = "the floor's child went away";
        return std::nullopt;
    }
    return per(meter.since(), n);
}

// kLatencySamples keys, 'a' onwards, each typed by `type` (false with `error` set when it
// could not) into the terminal of session `s` once it has gone back to sleep: the median time
// from the typing to the key's byte at the host.
template <typename Type>
std::optional<double> key_latency(Session& s, Type type, std::string& error) {
    std::vector<double> keys;
    for (int i = 0; i < kLatencySamples; ++i) {
        const std::string key(1, static_cast<char>('a' + i));
        if (!s.expect_begin(key, 5000)) {
            error = s.error();
            return std::nullopt;
        }
        sleep_for(kLatencyGap);
        const int64_t typed = now_ns();
        if (!type(key, error)) return std::nullopt;
        int64_t arrived = 0;
        if (!s.expect_end(key, 5000, &arrived)) {
            error = s.error();
            return std::nullopt;
        }
        keys.push_back(static_cast<double>(arrived - typed) / 1e9);
    }
    return median(keys);
}

} // namespace

std::optional<Cost> byte_wake_floor(std::string& error) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = std::string("cannot make a socket pair: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct Close {
        int a, b;
        ~Close() {
            close(a);
            close(b);
        }
    } closer{sv[0], sv[1]};
    const auto loop = [&] {
        pollfd p{sv[1], POLLIN, 0};
        char buf[256];
        while (poll(&p, 1, -1) >= 0)
            if (read(sv[1], buf, sizeof buf) <= 0) return;
    };
    const auto drive = [&] { return drip([&] { return write(sv[0], ".", 1) == 1; }); };
    return child_cost(loop, drive, kDripBytes, error);
}

std::optional<Cost> timer_wake_floor(int wakes, double gap_s, std::string& error) {
    const auto loop = [&] {
        const auto ns = static_cast<long long>(gap_s * 1e9);
        const timespec t{static_cast<time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
        for (;;)
            ppoll(nullptr, 0, &t, nullptr);
    };
    const auto drive = [&] {
        sleep_for(wakes * gap_s);
        return true;
    };
    return child_cost(loop, drive, wakes, error);
}

std::optional<double> typed_key_run(const std::string& vistrel, const std::string& peer,
                                    std::string& error) {
    // The person's terminal: a pty of 80 x 26 cells whose master side this process holds and
    // reads as a terminal does, as the display writes to it.
    const int master = open_pty_master(80, 26);
    if (master < 0) {
        error = std::string("cannot make a pty: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::atomic<bool> done{false};
    std::thread terminal([&] {
        char buf[65536];
        pollfd p{master, POLLIN, 0};
        while (!done)
            if (poll(&p, 1, 50) == 1 && read(master, buf, sizeof buf) <= 0) return;
    });
    struct End {
        std::atomic<bool>& done;
        std::thread& terminal;
        int master;
        ~End() {
            done = true;
            terminal.join();
            close(master);
        }
    } end{done, terminal, master};
    SessionOptions o{vistrel, peer, "", "19200", false};
    o.tty = ptsname(master);
    Session s(o);
    if (!s.start() || !s.to_talkback()) {
        error = s.error();
        return std::nullopt;
    }
    sleep_for(0.3);
    return key_latency(
        s,
        [&](const std::string& key, std::string& err) {
            if (write(master, key.data(), key.size()) == static_cast<ssize_t>(key.size()))
                return true;
            err = std::string("cannot type into the pty: ") + std::strerror(errno);
            return false;
        },
        error);
}

std::optional<double> two_hop_floor(bool from_pty, std::string& error) {
    // The bench -> a relay (standing for the terminal) -> a reader (standing for the host),
    // each woken by the byte; the reader sends back when it had it. The first hop is a
    // socket, as the monitor's, or a raw pty, as a terminal's.
    int first[2] = {-1, -1}, second[2], back[2];
    bool made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second) == 0 &&
                pipe2(back, O_CLOEXEC) == 0;
    if (made && from_pty) {
        first[0] = open_pty_master(80, 25);
        made = first[0] >= 0 &&
               (first[1] = open(ptsname(first[0]), O_RDWR | O_NOCTTY | O_CLOEXEC)) >= 0 &&
               raw_tty(first[1], false);
    } else if (made) {
        made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first) == 0;
    }
    if (!made) {
        error = std::string("cannot make the floor's sockets and pty: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct Close {
        std::vector<int> fds;
        ~Close() {
            for (int fd : fds)
                if (fd >= 0) close(fd);
        }
    } closer{{first[0], first[1], second[0], second[1], back[0], back[1]}};
    const auto pass_on = [](int from, const auto& then) {
        pollfd p{from, POLLIN, 0};
        char c;
        while (poll(&p, 1, -1) >= 0)
            if (read(from, &c, 1) != 1 || !then(c)) return;
    };
    const auto relay = [&] {
        pass_on(first[1], [&](char c) { return write(second[0], &c, 1) == 1; });
    };
    const auto reader = [&] {
        pass_on(second[1], [&](char) {
            const int64_t at = now_ns();
            return write(back[1], &at, sizeof at) == sizeof at;
        });
    };
    Children kids;
    if (!kids.start(relay, error) || !kids.start(reader, error)) return std::nullopt;
    std::vector<double> hops;
    for (int i = 0; i < kLatencySamples; ++i) {
        sleep_for(kLatencyGap);
        const int64_t sent = now_ns();
        int64_t at = 0;
        pollfd p{back[0], POLLIN, 0};
        if (write(first[0], "k", 1) != 1 || poll(&p, 1, 5000) != 1 ||
            read(back[0], &at, sizeof at) != sizeof at) {
            error = "the floor's relay did not pass the byte on within 5 s";
            return std::nullopt;
        }
        hops.push_back(static_cast<double>(at - sent) / 1e9);
    }
    return median(hops);
}

std::optional<TalkbackRun> talkback_run(const std::string& vistrel, const std::string& peer,
                                        std::string& error) {
    Session s({vistrel, peer, "", "19200", true});
    const auto failed = [&] {
        error = s.error();
        return std::nullopt;
    };
    if (!s.start() || !s.to_talkback()) return failed();
    TalkbackRun r;
    sleep_for(0.3);

    // Nothing scheduled: the terminal waits for a byte or a key.
    CostMeter meter(s.pid());
    sleep_for(kIdleSeconds);
    const Cost idle = meter.since();
    r.idle_wakes_per_s = idle.wakes / kIdleSeconds;
    r.idle_cpu_per_s = idle.cpu_s / kIdleSeconds;

    // A byte every half second, each shown on the screen.
    meter.mark();
    if (!drip([&] { return s.send("."); })) return failed();
    r.per_byte = per(meter.since(), kDripBytes);

    // A key typed (through the monitor) to its byte at the host. The monitor is connected
    // first, so that no sample follows the wake its connection costs.
    if (!s.monitor_ok("screen", 5000)) return failed();
    Stream* monitor = s.monitor();
    if (!monitor) return failed();
    const auto key = key_latency(
        s,
        [&](const std::string& k, std::string& err) {
            if (monitor->request("key " + k, 5000).find("\"ok\":true") != std::string::npos)
                return true;
            err = "the monitor did not take the key";
            return false;
        },
        error);
    if (!key) return std::nullopt;
    r.key_to_wire_s = *key;

    // A host byte to its text on the screen, seen by a monitor wait that is already waiting.
    std::vector<double> shown;
    for (int i = 0; i < kLatencySamples; ++i) {
        const std::string mark = "b" + std::to_string(i) + "=";
        if (!s.send("\r\n" + mark) || !s.monitor_ok("wait text \"" + mark + "\" 5000", 10000))
            return failed();
        sleep_for(kLatencyGap);
        Stream* m = s.monitor();
        if (!m->send("wait text \"" + mark + "x\" 5000\n")) return failed();
        sleep_for(kSettleMs / 1e3);
        if (!s.peer_send("send 78")) return failed();
        std::string reply, sent_reply;
        int64_t seen = 0;
        if (!m->line(reply, 10000, &seen) || reply.find("\"ok\":true") == std::string::npos) {
            const std::string screen = m->request("screen", 5000);
            const size_t at = screen.find(mark);
            error = "sample " + std::to_string(i + 1) + ": the monitor did not see \"" + mark +
                    "x\" on the screen (" + reply + "); the screen has " +
                    (at == std::string::npos ? "no \"" + mark + "\""
                                             : "\"" + screen.substr(at, 12) + "\"");
            return std::nullopt;
        }
        if (!s.peer_reply(sent_reply, 10000)) return failed();
        long long sent = 0;
        if (std::sscanf(sent_reply.c_str(), "sent %lld", &sent) != 1) {
            error = "the peer: " + sent_reply;
            return std::nullopt;
        }
        shown.push_back(static_cast<double>(seen - sent) / 1e9);
    }
    r.byte_to_screen_s = median(shown);
    if (!s.end_from_talkback()) return failed();
    return r;
}

std::optional<Throughput> driver_throughput(const std::string& serial_bench, std::string& error) {
    std::string json;
    if (!run_captured({serial_bench, "--benchmark_filter=^BM_DriverReceiveThroughput(/|$)",
                       "--benchmark_format=json"},
                      300, json)) {
        error = serial_bench + " failed";
        return std::nullopt;
    }
    const size_t at = json.find("\"aggregate_name\": \"median\"");
    const std::string field = "\"bytes_per_second\":";
    const size_t key = at == std::string::npos ? at : json.find(field, at);
    if (key == std::string::npos) {
        error = "no median throughput in bench_serial's output";
        return std::nullopt;
    }
    Throughput t;
    t.bytes_per_s = std::strtod(json.c_str() + key + field.size(), nullptr);
    const size_t reps = json.find("repeats:");
    if (reps != std::string::npos)
        t.repetitions =
            json.substr(reps + 8, json.find_first_not_of("0123456789", reps + 8) - reps - 8);
    return t;
}

} // namespace vbench
