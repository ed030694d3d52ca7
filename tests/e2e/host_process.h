// The picture host as a child process of a test: started with its arguments, its standard
// error followed as it comes, stopped by a signal, its exit code taken, all with bounds.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class HostProcess {
public:
    // `max_files`: when above 0, the child's RLIMIT_NOFILE, soft and hard. `program`: another
    // program to start than the host as built (one that starts the host, an installed host).
    // `unprivileged`: run as nobody when the tests run as root, so that file permissions hold
    // as for a person.
    explicit HostProcess(const std::vector<std::string>& args, const std::string& cwd = "",
                         int max_files = 0, const std::string& program = "",
                         bool unprivileged = false);
    ~HostProcess(); // kills it if it still runs
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool running() const { return pid_ > 0 && !exited_; }
    pid_t pid() const { return pid_; }
    // Waits until standard error holds `text`; false when the time is up or the host ended.
    bool wait_for(const std::string& text, int timeout_ms = 15000);
    std::string err() const;
    std::string out() const;
    // The TCP port of "listening on HOST:PORT", once it is said; 0 when it is not.
    uint16_t listening_port(int timeout_ms = 15000);
    void signal(int sig);
    // The exit code (128 + signal when one ended it), or -1 when it did not end in time.
    int wait_exit(int timeout_ms = 15000);
    // What the child used, once it has ended: its peak resident memory (ru_maxrss, in KiB)
    // and its processor time.
    const rusage& usage() const { return usage_; }
    double cpu_seconds() const;

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
    rusage usage_{};
    int out_fd_ = -1, err_fd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::string out_, err_;
    bool streams_done_ = false;
    std::thread reader_;
};

// The host's program, as built.
inline const char* host_binary() {
    return VISTREL_HOST_BIN;
}

} // namespace e2e
