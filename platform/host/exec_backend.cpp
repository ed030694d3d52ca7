// exec:COMMAND ARGS: a child process on a socket pair (its standard input and output), its
// standard error to the log. The carrier stays on until the child has exited and everything
// it wrote has been taken.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host/fd_line.h"

extern char** environ;

namespace vpc {

namespace {

constexpr uint64_t kDrainTime = kNsPerSec;
constexpr int kExitGraceMs = 200;
constexpr int kHangupGraceMs = 100;
constexpr int kTermGraceMs = 200;
constexpr size_t kMaxStderrLine = 300;

// A descriptor of at least 3, so that moving it to 0, 1 or 2 in the child never hits itself.
int above_stdio(int fd) {
    if (fd >= 3 || fd < 0) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The command as given, and its words.
struct CommandOptions final : BackendOptions {
    std::string command;
    std::vector<std::string> argv;
    std::string summary() const override {
        std::string s = "argv";
        for (const std::string& a : argv)
            s += " \"" + a + "\"";
        return s;
    }
};

// Splits a command at blanks (spaces and tabs), as typed: no quoting, no shell.
std::vector<std::string> split_blanks(const std::string& s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        if (i > start) words.emplace_back(s.substr(start, i - start));
    }
    return words;
}

class ExecLine final : public FdLine {
public:
    ExecLine(const LineSpec& spec, LineContext ctx, const CommandOptions& cmd)
        : FdLine(spec, std::move(ctx), true), command_(cmd.command), argv_(cmd.argv) {}

    ~ExecLine() override {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGHUP);
            kill(pid_, SIGTERM);
            reap();
        }
    }

    void start(const Hold&) override {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            fail(std::string("cannot make a socket pair for the child (") + std::strerror(errno) +
                 ")");
        UniqueFd ours(above_stdio(sv[0]));
        UniqueFd theirs(above_stdio(sv[1]));
        int ep[2];
        if (pipe2(ep, O_CLOEXEC) != 0)
            fail(std::string("cannot make a pipe for the child (") + std::strerror(errno) + ")");
        UniqueFd err_read(above_stdio(ep[0]));
        UniqueFd err_write(above_stdio(ep[1]));

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, theirs.fd, 0);
        posix_spawn_file_actions_adddup2(&fa, theirs.fd, 1);
        posix_spawn_file_actions_adddup2(&fa, err_write.fd, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        sigset_t dfl;
        sigemptyset(&dfl);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1,
                        SIGUSR2, SIGURG, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU})
            sigaddset(&dfl, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &dfl);
        // Its own process group: a Ctrl-C at the terminal reaches the program, which then ends
        // the child in order.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETPGROUP);
        std::vector<char*> argv;
        for (const std::string& a : argv_)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            std::string hint = "check exec:COMMAND";
            if (rc == ENOENT) hint = "give the program's full path, or put it on PATH";
            if (rc == EACCES) hint = "the file is not executable: chmod +x it";
            fail("cannot start " + argv_[0] + " (" + std::strerror(rc) + "): " + hint);
        }
        pid_ = pid;
        adopt(ours.release());
        err_.reset(err_read.release());
        fcntl(err_.fd, F_SETFL, O_NONBLOCK);
        pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
        carrier_ = reading_ = writing_ = true;
        note("started %s (pid %d)", command_.c_str(), static_cast<int>(pid_));
    }

    void want_fds(std::vector<pollfd>& out, bool room) override {
        FdLine::want_fds(out, room);
        if (err_.fd >= 0) out.push_back(pollfd{err_.fd, POLLIN, 0});
        if (pidfd_.fd >= 0 && !exited_) out.push_back(pollfd{pidfd_.fd, POLLIN, 0});
    }

    void on_fd(const pollfd& p) override {
        if (p.fd < 0) return;
        if (p.fd == err_.fd) {
            if (p.revents) pump_stderr();
        } else if (p.fd == pidfd_.fd) {
            if (p.revents) reap();
        } else {
            FdLine::on_fd(p);
        }
    }

    std::string address() const override { return pid_ > 0 ? "pid " + std::to_string(pid_) : ""; }

    std::string off_reason() const override {
        if (!exited_) return {};
        // A program's messages often begin with its own name, which "host" says already.
        std::string words = last_err_;
        const std::string name = argv_[0].substr(argv_[0].find_last_of('/') + 1) + ": ";
        if (words.rfind(name, 0) == 0) words.erase(0, name.size());
        return "host " + how_ + (words.empty() ? "" : ": " + words);
    }

protected:
    ModemLines do_lines() override { return {carrier_, carrier_, carrier_, false}; }

    size_t do_read(RxByte* out, size_t max) override {
        const size_t n = FdLine::do_read(out, max);
        // A read that filled what was asked for leaves more behind, most likely.
        if (exited_ && n < max) check_taken();
        return n;
    }

    void input_ended(int err) override {
        eof_ = true;
        if (err) note("reading from %s failed (%s)", argv_[0].c_str(), std::strerror(err));
        reap();
        if (!exited_ && pidfd_.fd < 0) {
            // Without a process descriptor the end of its output is the only sign there is.
            exited_ = true;
            how_ = "closed its output";
        }
        check_taken();
    }

    void output_failed(int err) override {
        if (writing_)
            note("%s no longer reads (%s): what the UART sends is dropped", argv_[0].c_str(),
                 std::strerror(err));
        writing_ = false;
    }

    void do_finish(uint64_t max_ns) override {
        if (pid_ <= 0) return;
        flush_output(host_monotonic_ns() + max_ns);
        drain_socket(host_monotonic_ns() + kDrainTime);
        pump_stderr();
        // A child that ended its output is on its way out (a library may close standard
        // output before the exit itself): give it a moment before the hang-up.
        if (!exited_ && !reading_) wait_exit(kExitGraceMs);
        if (!exited_) {
            kill(pid_, SIGHUP);
            wait_exit(kHangupGraceMs);
        }
        if (!exited_) {
            kill(pid_, SIGTERM);
            wait_exit(kTermGraceMs);
        }
        if (!exited_)
            note("%s (pid %d) has not ended; it is left to end by itself", argv_[0].c_str(),
                 static_cast<int>(pid_));
        pump_stderr();
        close_line();
        carrier_ = false;
        err_.reset();
        pidfd_.reset();
    }

private:
    // Takes the child's exit status if it has one, without waiting.
    void reap() {
        if (pid_ <= 0 || exited_) return;
        int st = 0;
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == 0) return;
        if (r == pid_ && WIFEXITED(st)) {
            how_ = "exited with status " + std::to_string(WEXITSTATUS(st));
        } else if (r == pid_ && WIFSIGNALED(st)) {
            how_ = std::string("was ended by signal ") + std::to_string(WTERMSIG(st)) + " (" +
                   strsignal(WTERMSIG(st)) + ")";
        } else if (r == pid_) {
            return; // stopped or continued: still there
        } else {
            how_ = "ended"; // reaped elsewhere
        }
        exited_ = true;
        pidfd_.reset();
        pump_stderr(); // what it wrote before it ended, so the reason names its last words
        note("%s %s", argv_[0].c_str(), how_.c_str());
        check_taken();
    }

    void wait_exit(int ms) {
        const uint64_t until = host_monotonic_ns() + static_cast<uint64_t>(ms) * 1'000'000;
        for (;;) {
            reap();
            if (exited_) return;
            const int left = poll_ms_until(until);
            if (left == 0) return;
            if (pidfd_.fd >= 0) {
                pollfd p{pidfd_.fd, POLLIN, 0};
                poll(&p, 1, left);
            } else {
                poll(nullptr, 0, std::min(left, 5));
            }
        }
    }

    // After the exit: the carrier drops once nothing it wrote is left in the socket.
    void check_taken() {
        if (!carrier_ || !exited_) return;
        if (!eof_ && fd_ >= 0) {
            int queued = 0;
            if (ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) return;
        }
        carrier_ = false;
        reading_ = false;
        writing_ = false;
        discard_output();
        note("carrier off: %s %s and all it wrote was taken", argv_[0].c_str(), how_.c_str());
    }

    // The child's standard error, a log line per line it writes.
    void pump_stderr() {
        while (err_.fd >= 0) {
            char buf[4096];
            const ssize_t r = ::read(err_.fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (r <= 0) {
                if (!err_line_.empty()) log_stderr_line();
                err_.reset();
                return;
            }
            for (ssize_t i = 0; i < r; ++i) {
                if (buf[i] == '\n') {
                    log_stderr_line();
                } else if (buf[i] != '\r') {
                    err_line_ += buf[i];
                    if (err_line_.size() >= kMaxStderrLine) log_stderr_line();
                }
            }
        }
    }

    void log_stderr_line() {
        note("%s: %s", argv_[0].c_str(), err_line_.c_str());
        if (err_line_.find_first_not_of(" \t") != std::string::npos) last_err_ = err_line_;
        err_line_.clear();
    }

    const std::string command_;
    const std::vector<std::string> argv_;
    pid_t pid_ = -1;
    bool exited_ = false;
    bool eof_ = false;
    bool carrier_ = false;
    std::string how_;
    std::string err_line_;
    std::string last_err_; // the last line with text it wrote to its standard error
    UniqueFd err_;
    UniqueFd pidfd_;
};

} // namespace

const LineKind& exec_line_kind() {
    static const LineKind kind = {
        .name = "exec",
        .synopsis = "exec:COMMAND ARGS",
        .prefix = "exec:",
        .commas_in_target = true,
        .example = "'exec:vistrel-host --demo'",
        .example_what = "a host program on the line",
        .parse =
            [](const std::string& target, const std::vector<std::string>&,
               std::shared_ptr<const BackendOptions>& out, std::string& error) {
                auto o = std::make_shared<CommandOptions>();
                o->command = target;
                o->argv = split_blanks(target);
                if (o->argv.empty()) {
                    error =
                        "exec: needs a command, as in exec:/usr/local/bin/host-program --serial";
                    return false;
                }
                out = std::move(o);
                return true;
            },
        .make = [](const LineSpec& spec, const LineContext& ctx) -> std::unique_ptr<LineBackend> {
            return std::make_unique<ExecLine>(spec, ctx, own_options<CommandOptions>(spec, ctx));
        },
    };
    return kind;
}

} // namespace vpc
