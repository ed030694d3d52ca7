// Small pieces the whole-program benchmark is built from: a clock, a folder of its own,
// sockets with bounded waits, and what the kernel tells about another process's cost.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/host_clock.h"
#include "tests/support/temp_dir.h"

namespace vbench {

// The host's monotonic clock, the same in every process of the machine, so that times taken
// in the picture peer and in the benchmark can be subtracted.
int64_t now_ns();
using testing_support::now_s;
void sleep_until_ns(int64_t t);
void sleep_for(double seconds);

// A folder of its own under /tmp, removed with everything in it (the tests' own).
using TempDir = testing_support::TempDir;

// A connected stream socket; every wait is bounded.
class Stream {
public:
    Stream() = default;
    explicit Stream(int fd) : fd_(fd) {}
    ~Stream();
    Stream(Stream&& o) noexcept;
    Stream& operator=(Stream&& o) noexcept;
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    bool send(const std::string& bytes);
    // One line without its newline; false when none came in time. `arrived_ns`, when given,
    // is when the read that brought the line's end returned.
    bool line(std::string& out, int timeout_ms, int64_t* arrived_ns = nullptr);
    // One request line, one reply line (the monitor's way); empty when no reply came.
    std::string request(const std::string& req, int timeout_ms);

private:
    bool fill(int timeout_ms);
    int fd_ = -1;
    std::string pending_;
    int64_t last_fill_ns_ = 0;
};

// A listening Unix socket at a path.
class Listener {
public:
    static Listener unix_at(const std::string& path);
    ~Listener();
    Listener(Listener&& o) noexcept;
    Listener& operator=(Listener&&) = delete;
    bool ok() const { return fd_ >= 0; }
    Stream accept(int timeout_ms);

private:
    Listener() = default;
    int fd_ = -1;
};

// Connects to a Unix socket, retrying until it appears or the time is up.
Stream connect_unix(const std::string& path, int timeout_ms);

// What a process has cost so far, all its threads together.
struct Usage {
    bool ok = false;
    double cpu_s = 0;    // user + system time of every thread, live or ended, to the nanosecond
    long long wakes = 0; // voluntary context switches, summed over its live threads
};
Usage usage_of(pid_t pid);

// System calls entered by the threads a process has when the counter is made (not by children
// it starts later), counted by the kernel's tracepoint without stopping the process.
class SyscallCounter {
public:
    explicit SyscallCounter(pid_t pid);
    ~SyscallCounter();
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;
    bool ok() const { return !fds_.empty(); }
    const std::string& why_not() const { return why_not_; }
    long long count() const; // -1 when not countable here

private:
    std::vector<int> fds_;
    std::string why_not_;
};

// The master side of a new pty whose terminal is `cols` x `rows` cells (and `xpx` x `ypx`
// pixels where given); -1 with errno set when none could be made. ptsname() names its slave.
int open_pty_master(unsigned cols, unsigned rows, unsigned xpx = 0, unsigned ypx = 0);

// Bytes as two hex digits each, and back (false on a malformed string).
std::string to_hex(const std::string& bytes);
bool from_hex(const std::string& hex, std::string& out);

} // namespace vbench
