/*
 * Starts a program with its own arguments, environment and pipes, drains its output on a thread
 * and waits for it with a time limit; MonitorClient talks to such a program over a Unix socket,
 * line by line. The during hook runs on the calling thread between the fork and the wait loop, so
 * it can use a MonitorClient while output is still being read.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/host_clock.h"

namespace e2e {

using testing_support::now_s;

RunResult run_program(const std::string& binary, const RunOptions& opt) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of programs started here; the dup2 copies on 1 and
    // 2 do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    std::vector<std::string> env;
    // The sanitizer build's settings reach the program under test too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    auto given = [&](const char* key) {
        for (const auto& kv : opt.env)
            if (kv.first == key) return true;
        return false;
    };
    for (const char* d : {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp", "PC_DISPLAY=none"}) {
        const std::string kv = d;
        // "HOME=/tmp" is looked up as "HOME": a default is left out when the caller set that
        // variable.
        if (!given(kv.substr(0, kv.find('=')).c_str())) env.push_back(kv);
    }
    // The sanitizer build's settings reach the program under test too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    for (const auto& [k, v] : opt.env)
        env.push_back(k + "=" + v);
    // envp points into the strings of env, so env must not grow after this.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Made before the fork: a child of a process with threads must not allocate.
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : opt.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const double start = now_s();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        // _exit skips the exit handlers and stream buffers copied from the test process; 126
        // stands for a folder that cannot be entered, 127 for a program that cannot be started.
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent holds the write ends, the reader cannot see the end of the streams.
    close(out[1]);
    close(err[1]);
    RunResult r;
    // Both streams are drained while the program runs, since a full pipe would block it.
    std::thread reader([&] {
        pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open_fds = 2;
        while (open_fds > 0) {
            if (poll(p, 2, 200) < 0) break;
            for (int i = 0; i < 2; ++i) {
                if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                const ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(p[i].fd);
                    // poll ignores a negative descriptor, so the other stream goes on alone.
                    p[i].fd = -1;
                    --open_fds;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
    });
    // The limit is not checked while this runs, but its time counts, as start was taken before the
    // fork.
    if (opt.during) opt.during(pid);
    int status = 0;
    rusage usage{};
    for (;;) {
        // Asked before the clock, so a program that has already ended is not marked as timed out.
        const pid_t w = wait4(pid, &status, WNOHANG, &usage);
        if (w == pid) break;
        if ((now_s() - start) * 1000 > opt.timeout_ms) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The thread fills r.out and r.err without a lock, so they may be used after the join, not
    // before.
    reader.join();
    r.seconds = now_s() - start;
    r.peak_rss_kb = usage.ru_maxrss;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

MonitorClient::MonitorClient(const std::string& path, int wait_ms) {
    const double until = now_s() + wait_ms / 1000.0;
    while (now_s() < until) {
        // The program may not have made its socket yet, so each try starts with a new descriptor;
        // fd_ stays -1 when the time is up.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            fd_ = fd;
            return;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

MonitorClient::~MonitorClient() {
    if (fd_ >= 0) close(fd_);
}

// Replies are matched to requests by order alone, so timeout_ms should be longer than a wait the
// command itself asks for.
std::string MonitorClient::request(const std::string& line, int timeout_ms) {
    if (fd_ < 0) return {};
    const std::string l = line + "\n";
    // A program that has gone makes the request fail, never the test process (SIGPIPE).
    if (send(fd_, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return {};
    const double until = now_s() + timeout_ms / 1000.0;
    for (;;) {
        const size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string reply = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return reply;
        }
        const int left = static_cast<int>((until - now_s()) * 1000);
        if (left <= 0) return {};
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return {};
        char b[4096];
        const ssize_t n = read(fd_, b, sizeof b);
        if (n <= 0) return {};
        buf_.append(b, static_cast<size_t>(n));
    }
}

// Adds no newline. 0 stands for a full socket as well as a failed one.
size_t MonitorClient::send_some(const std::string& bytes) {
    if (fd_ < 0) return 0;
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

} // namespace e2e
