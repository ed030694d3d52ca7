/*
 * Runs a program as a child process and captures its standard output and error for a test. The
 * constructor forks and starts a reader thread, which appends both pipes to strings under a mutex
 * and wakes waiters through a condition variable. Tests wait for text, send signals and collect
 * the exit code; collecting it also joins the reader, so the captured text no longer changes
 * afterwards.
 */
#include "host_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace e2e {

HostProcess::HostProcess(const std::vector<std::string>& args, const std::string& cwd,
                         int max_files, const std::string& program, bool unprivileged) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of other programs the test starts; a stray copy of
    // a write end would hold back end of file.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    const char* binary = program.empty() ? host_binary() : program.c_str();
    // Built before the fork, so that the child need not allocate memory while another thread's
    // lock may be frozen in its copy.
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        // A relative binary path is resolved after this change of directory. Status 126 means the
        // setup failed, 127 that execv did.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (max_files > 0) {
            const rlimit r{static_cast<rlim_t>(max_files), static_cast<rlim_t>(max_files)};
            if (setrlimit(RLIMIT_NOFILE, &r) != 0) _exit(126);
        }
        if (unprivileged && geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            // The user ID goes last, because giving up root also gives up the right to change
            // groups.
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(126);
        }
        execv(binary, argv.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the reader would never see end of file.
    close(out[1]);
    close(err[1]);
    pid_ = pid;
    out_fd_ = out[0];
    err_fd_ = err[0];
    reader_ = std::thread([this] {
        pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        int open_fds = 2;
        while (open_fds > 0) {
            if (poll(p, 2, -1) < 0) break;
            for (int i = 0; i < 2; ++i) {
                if (p[i].fd < 0 || !p[i].revents) continue;
                char buf[4096];
                const ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(p[i].fd);
                    // poll skips negative descriptors, so the other stream can go on alone.
                    p[i].fd = -1;
                    --open_fds;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
                cv_.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Ends a wait_for whose text can no longer arrive.
        streams_done_ = true;
        cv_.notify_all();
    });
}

HostProcess::~HostProcess() {
    if (running()) {
        kill(pid_, SIGKILL);
        wait_exit(10000);
    }
    if (reader_.joinable()) reader_.join();
}

bool HostProcess::wait_for(const std::string& text, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait also ends when the streams do, so the text is searched for once more to tell a
    // match from an early exit.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return err_.find(text) != std::string::npos || streams_done_;
    }) && err_.find(text) != std::string::npos;
}

std::string HostProcess::err() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

std::string HostProcess::out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

uint16_t HostProcess::listening_port(int timeout_ms) {
    const std::string key = "listening on ";
    if (!wait_for(key, timeout_ms)) return 0;
    // The line ends once the port is written: wait for its end as well.
    if (!wait_for(" for terminals", timeout_ms)) return 0;
    const std::string e = err();
    const size_t at = e.find(key);
    const size_t space = e.find(' ', at + key.size());
    // From "listening on host:4000 for terminals" this cuts "host:4000"; the last colon then gives
    // 4000, even if the host part contains colons.
    const std::string address = e.substr(at + key.size(), space - at - key.size());
    return static_cast<uint16_t>(std::atoi(address.substr(address.rfind(':') + 1).c_str()));
}

// The figures come from wait4, so they count only once wait_exit has returned the exit code.
double HostProcess::cpu_seconds() const {
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(usage_.ru_utime) + secs(usage_.ru_stime);
}

void HostProcess::signal(int sig) {
    if (running()) kill(pid_, sig);
}

int HostProcess::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    // A reaped child cannot be waited for twice, so later calls return the stored code.
    if (exited_) return code_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = wait4(pid_, &status, WNOHANG, &usage_);
        if (r == pid_) {
            exited_ = true;
            // Death by a signal is reported the shell's way: SIGKILL, 9, gives 137.
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (reader_.joinable()) reader_.join();
            return code_;
        }
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace e2e
