/*
 * Gives the benchmark its clock, line-based socket streams, process cost readings, a pty opener
 * and a hex codec. Every time here is nanoseconds of CLOCK_MONOTONIC, so the socket code turns a
 * timeout into one end time and measures what is left of it on each retry. A Stream owns its
 * descriptor and a buffer: fill() appends what arrives, and line() cuts lines from it. The /proc
 * thread list serves both usage_of() and SyscallCounter. Failure comes back as a value, such as an
 * unopened Stream, false or -1, and not as an exception.
 */
#include "bench/bench_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vbench {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The deadline is absolute, so a sleep cut short by a signal resumes with the same `ts` and does
// not drift. For example 2'500'000'000 becomes 2 s and 500'000'000 ns.
void sleep_until_ns(int64_t t) {
    const timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void sleep_for(double seconds) {
    sleep_until_ns(now_ns() + static_cast<int64_t>(seconds * 1e9));
}

namespace {

// Rounds up to whole milliseconds: 300'000 ns left gives 1, where plain division would give 0 and
// end the wait early. A passed deadline gives 0, which polls without waiting, never a negative
// number, which would wait forever.
int poll_ms_left(int64_t end_ns) {
    const int64_t left = end_ns - now_ns();
    return left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
}

bool unix_address(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    // A path as long as the field is refused too, since the zeroed address must keep one byte as
    // terminator.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

} // namespace

Stream::~Stream() {
    close();
}

Stream::Stream(Stream&& o) noexcept
    : fd_(o.fd_), pending_(std::move(o.pending_)), last_fill_ns_(o.last_fill_ns_) {
    o.fd_ = -1;
}

Stream& Stream::operator=(Stream&& o) noexcept {
    // Without this test a self-move would close the very descriptor it is meant to keep.
    if (this != &o) {
        close();
        fd_ = o.fd_;
        pending_ = std::move(o.pending_);
        last_fill_ns_ = o.last_fill_ns_;
        o.fd_ = -1;
    }
    return *this;
}

void Stream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Unread bytes belong to the old connection; line() must not hand them out after the close.
    pending_.clear();
}

bool Stream::send(const std::string& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the process. A send may take only part of the bytes, hence `done`.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            // The 5 s limit applies to each wait for room, not to the whole send. On false, the
            // first `done` bytes have already gone out.
            if (poll(&p, 1, 5000) <= 0) return false;
        } else {
            return false;
        }
    }
    return fd_ >= 0 && done == bytes.size();
}

// True means "look again", not that bytes were added; false means timeout, closed peer or error.
bool Stream::fill(int timeout_ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return false;
    char buf[4096];
    // Readiness can be gone by the time of the read; MSG_DONTWAIT keeps that from blocking past
    // the timeout.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    // 0 is the peer's hang-up and ends the wait; EAGAIN and EINTR send line() round again with the
    // time it has left.
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
    pending_.append(buf, static_cast<size_t>(n));
    last_fill_ns_ = now_ns();
    return true;
}

// The buffer is searched before any wait, so a line already received is returned even with a
// timeout of 0. With "ok\nne" pending, `out` becomes "ok" and "ne" stays for the next call. On
// false `out` is untouched and a partial line stays buffered.
bool Stream::line(std::string& out, int timeout_ms, int64_t* arrived_ns) {
    const int64_t end = now_ns() + static_cast<int64_t>(timeout_ms) * 1'000'000;
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            out = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            // fill() runs only when no newline is pending, so the last fill is the one that
            // brought this line's end. Lines that came in one read share its time.
            if (arrived_ns) *arrived_ns = last_fill_ns_;
            return true;
        }
        if (!fill(poll_ms_left(end))) return false;
    }
}

std::string Stream::request(const std::string& req, int timeout_ms) {
    std::string reply;
    // The next line in the stream is taken as the reply, so earlier replies must have been read
    // first.
    if (!send(req + "\n") || !line(reply, timeout_ms)) return "";
    return reply;
}

Listener Listener::unix_at(const std::string& path) {
    Listener l;
    sockaddr_un addr;
    if (!unix_address(path, addr)) return l;
    l.fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd_ < 0) return l;
    // A socket file left from an earlier run would make bind() fail with EADDRINUSE.
    unlink(path.c_str());
    if (bind(l.fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(l.fd_, 4) != 0) {
        ::close(l.fd_);
        l.fd_ = -1;
    }
    return l;
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

Listener::Listener(Listener&& o) noexcept : fd_(o.fd_) {
    o.fd_ = -1;
}

Stream Listener::accept(int timeout_ms) {
    if (fd_ < 0) return Stream();
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return Stream();
    return Stream(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

Stream connect_unix(const std::string& path, int timeout_ms) {
    sockaddr_un addr;
    if (!unix_address(path, addr)) return Stream();
    const int64_t end = now_ns() + static_cast<int64_t>(timeout_ms) * 1'000'000;
    for (;;) {
        // Each try gets a new socket, because the state of one whose connect() failed is not
        // portable to reuse.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Stream();
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return Stream(fd);
        ::close(fd);
        // Checked after the attempt, so even a timeout of 0 tries once.
        if (now_ns() >= end) return Stream();
        sleep_for(0.01);
    }
}

namespace {

// The thread ids of a process, from /proc.
std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9') out.push_back(std::atoi(e->d_name));
    closedir(d);
    return out;
}

// A thread that ended after it was listed has no status file to open and counts as 0.
long long voluntary_switches(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "voluntary_ctxt_switches:") {
            long long v = 0;
            in >> v;
            return v;
        }
        // Drops the rest of the line, so that `key` is always a line's first word.
        in.ignore(1 << 16, '\n');
    }
    return 0;
}

} // namespace

Usage usage_of(pid_t pid) {
    Usage u;
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return u;
    u.cpu_s = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    for (const pid_t tid : threads_of(pid))
        u.wakes += voluntary_switches(pid, tid);
    u.ok = true;
    return u;
}

namespace {

// The tracepoint every system call passes on its way in.
long long syscall_tracepoint_id() {
    // tracefs has its own mount point and also appears under debugfs.
    for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
        std::ifstream in(std::string(root) + "/events/raw_syscalls/sys_enter/id");
        long long id = -1;
        if (in >> id) return id;
    }
    return -1;
}

} // namespace

// All or nothing: one thread that cannot be counted drops the whole counter, as a partial sum
// would pass for a full one.
SyscallCounter::SyscallCounter(pid_t pid) {
    const long long id = syscall_tracepoint_id();
    if (id < 0) {
        why_not_ = "the kernel's syscall tracepoint is not readable here";
        return;
    }
    for (const pid_t tid : threads_of(pid)) {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = static_cast<uint64_t>(id);
        // A period of 0 makes the event count only, with no samples recorded.
        attr.sample_period = 0;
        // One event per thread, followed on whichever CPU it runs (the first -1) and in no group
        // (the second).
        const long fd = syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd < 0) {
            // errno is turned into text before the close() calls below can change it.
            why_not_ = std::string("perf_event_open: ") + std::strerror(errno);
            for (const int f : fds_)
                ::close(f);
            fds_.clear();
            return;
        }
        fds_.push_back(static_cast<int>(fd));
    }
    if (fds_.empty()) why_not_ = "the process has no threads left";
}

SyscallCounter::~SyscallCounter() {
    for (const int f : fds_)
        ::close(f);
}

// The total runs from the counter's creation and reading does not reset it, so the cost of an
// interval is the difference of two calls.
long long SyscallCounter::count() const {
    if (fds_.empty()) return -1;
    long long total = 0;
    for (const int f : fds_) {
        uint64_t v = 0;
        if (::read(f, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return -1;
        total += static_cast<long long>(v);
    }
    return total;
}

int open_pty_master(unsigned cols, unsigned rows, unsigned xpx, unsigned ypx) {
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_xpixel = static_cast<unsigned short>(xpx);
    ws.ws_ypixel = static_cast<unsigned short>(ypx);
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ioctl(master, TIOCSWINSZ, &ws) != 0) {
        // close() may overwrite errno, which the caller is to read.
        const int e = errno;
        ::close(master);
        errno = e;
        return -1;
    }
    return master;
}

std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, since a negative char would index before the table. 0xAF gives 'a' (10), then 'f'
    // (15).
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Takes either case: "4a" gives 4 * 16 + 10 = 74. An odd length leaves `out` as it was, but a bad
// digit leaves the bytes decoded before it. `hex` and `out` must be different strings, as `out` is
// cleared before `hex` is read.
bool from_hex(const std::string& hex, std::string& out) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

} // namespace vbench
