// pty: a new pseudo-terminal. The program's start waits until its other side is opened; the
// carrier is on while that side is open, and comes back when it is opened again.
//
// While no one has the other side open, the master reports a hang-up, which poll() cannot
// wait for the end of; an inotify watch on the other side's path tells when it is opened.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/fd_line.h"

namespace vpc {

namespace {

constexpr int kHoldMs = 100;
constexpr uint64_t kReadWaitNs = kNsPerSec;

class PtyLine final : public FdLine {
public:
    PtyLine(const LineSpec& spec, LineContext ctx) : FdLine(spec, std::move(ctx), false) {}

    void start(const Hold& hold) override {
        const int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m < 0)
            fail(std::string("cannot make a pseudo-terminal (") + std::strerror(errno) + ")");
        adopt(m);
        char name[128];
        if (grantpt(fd_) != 0 || unlockpt(fd_) != 0 || ptsname_r(fd_, name, sizeof name) != 0)
            fail(std::string("cannot set up the pseudo-terminal (") + std::strerror(errno) + ")");
        path_ = name;
        {
            // The other side in raw mode, so that bytes pass unchanged both ways. Closing it
            // again leaves the master reporting a hang-up until someone opens it.
            UniqueFd s(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            termios t{};
            if (s.fd < 0 || tcgetattr(s.fd, &t) != 0)
                fail("cannot open " + path_ + " (" + std::strerror(errno) + ")");
            cfmakeraw(&t);
            t.c_cflag |= CLOCAL | CREAD;
            tcsetattr(s.fd, TCSANOW, &t);
        }
        watch_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (watch_.fd >= 0 && inotify_add_watch(watch_.fd, path_.c_str(), IN_OPEN) < 0)
            watch_.reset();
        announce("waiting for " + path_ + " to be opened (pty); the program starts once it is");
        for (;;) {
            if (hold) hold();
            if (other_side_open()) break;
            if (watch_.fd >= 0) {
                pollfd p{watch_.fd, POLLIN, 0};
                poll(&p, 1, kHoldMs);
                drain_watch();
            } else {
                poll(nullptr, 0, 10);
            }
        }
        open_ = reading_ = writing_ = true;
        note("%s is open: carrier on", path_.c_str());
    }

    void want_fds(std::vector<pollfd>& out, bool room) override {
        if (open_)
            FdLine::want_fds(out, room);
        else if (watch_.fd >= 0 && fd_ >= 0)
            out.push_back(pollfd{watch_.fd, POLLIN, 0});
    }

    void on_fd(const pollfd& p) override {
        if (p.fd < 0) return;
        if (p.fd != watch_.fd) {
            FdLine::on_fd(p);
            return;
        }
        drain_watch();
        if (!open_ && fd_ >= 0 && other_side_open()) {
            open_ = reading_ = writing_ = true;
            hung_up_ = false;
            note("%s is open again: carrier on", path_.c_str());
        }
    }

    std::string address() const override { return path_; }

protected:
    ModemLines do_lines() override { return {open_, open_, open_, false}; }

    void input_ended(int err) override {
        // The master reads EIO once the other side is closed and nothing is left.
        if (open_)
            note("carrier off: %s was closed%s%s", path_.c_str(), err && err != EIO ? ": " : "",
                 err && err != EIO ? std::strerror(err) : "");
        open_ = false;
        writing_ = false;
        discard_output();
    }

    void output_failed(int err) override {
        FdLine::output_failed(err);
        input_ended(err);
    }

    void do_finish(uint64_t max_ns) override {
        if (open_) {
            flush_output(host_monotonic_ns() + max_ns);
            wait_until_read(host_monotonic_ns() + kReadWaitNs);
        }
        close_line();
        open_ = false;
        watch_.reset();
    }

private:
    // Closing the master hangs the other side up, and what it has not read yet is lost: give
    // its reader a moment (bounded) to take the last bytes.
    //
    // A byte written to the master reaches the other side's input only when the kernel's
    // worker has moved it there, a moment after the write; until then FIONREAD does not count
    // it. A poll of the other side first waits for that move, so "not readable" after a poll
    // means that the reader has taken everything.
    void wait_until_read(uint64_t until) {
        UniqueFd s(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (s.fd < 0) return;
        for (;;) {
            pollfd p{s.fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || !(p.revents & POLLIN)) return;
            if (host_monotonic_ns() >= until) {
                int unread = 0;
                ::ioctl(s.fd, FIONREAD, &unread);
                note("%d bytes the UART sent were not read from %s before the end", unread,
                     path_.c_str());
                return;
            }
            poll(nullptr, 0, 5);
        }
    }

    bool other_side_open() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
    }

    void drain_watch() {
        if (watch_.fd < 0) return;
        alignas(inotify_event) char buf[1024];
        while (::read(watch_.fd, buf, sizeof buf) > 0) {
        }
    }

    std::string path_;
    bool open_ = false;
    UniqueFd watch_;
};

} // namespace

const LineKind& pty_line_kind() {
    static const LineKind kind = {
        .name = "pty",
        .synopsis = "pty",
        .example = "pty",
        .example_what = "a new pseudo-terminal for a host to open",
        .make = [](const LineSpec& spec, const LineContext& ctx) -> std::unique_ptr<LineBackend> {
            return std::make_unique<PtyLine>(spec, ctx);
        },
    };
    return kind;
}

} // namespace vpc
