/*
 * Runs a program on a pseudo-terminal and plays the terminal around it: a thread collects what the
 * program writes and answers its questions about graphics and device attributes, while the test
 * types, looks at the output so far and waits for the exit code. The thread and the test share
 * out_ and stop_ under lock_.
 */
#include "pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace e2e {

PtyTerminal::PtyTerminal(const std::string& binary, const PtyOptions& opt)
    : kitty_(opt.kitty), attributes_(opt.attributes) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave = ptsname(master_);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(opt.cols);
    ws.ws_row = static_cast<unsigned short>(opt.rows);
    ws.ws_xpixel = static_cast<unsigned short>(opt.width_px);
    ws.ws_ypixel = static_cast<unsigned short>(opt.height_px);
    // Set before the fork, so the program finds the size at its first look.
    ioctl(master_, TIOCSWINSZ, &ws);
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp",
                                    "TERM=xterm-256color"};
    for (const auto& [k, v] : opt.env)
        env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The signal comes when the thread that forked ends, so the object belongs on a thread
        // that outlives the program. The parent check covers a parent that was gone before prctl
        // took effect.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        // The new session has no controlling terminal, which TIOCSCTTY needs in order to give it
        // this one.
        setsid();
        const int s = open(slave.c_str(), O_RDWR);
        if (s < 0) _exit(126);
        ioctl(s, TIOCSCTTY, 0);
        dup2(s, 0);
        dup2(s, 1);
        dup2(s, 2);
        if (s > 2) close(s);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        execve(binary.c_str(), argv, envp.data());
        _exit(127);
    }
    reader_ = std::thread([this] { read_loop(); });
}

PtyTerminal::~PtyTerminal() {
    // code_ below 0 means that wait() has not reaped the program, so pid_ is still its own.
    if (pid_ > 0 && code_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    // Joined before the close, so the thread does not read a closed descriptor; its 50 ms poll
    // lets it see stop_ soon.
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
}

void PtyTerminal::read_loop() {
    size_t answered = 0; // how far the output has been looked at for questions
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) return;
        }
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[65536];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return; // the program has gone
        }
        std::string reply;
        {
            std::lock_guard<std::mutex> g(lock_);
            out_.append(buf, static_cast<size_t>(n));
            // Questions, answered in the order asked, as a terminal does.
            for (;;) {
                // The search starts at answered, which moves past found questions alone: ESC [ at
                // the end of one read and c in the next are still found together.
                const size_t kq = kitty_ ? out_.find("\x1b_Gi=31,", answered) : std::string::npos;
                const size_t da = out_.find("\x1b[c", answered);
                if (kq == std::string::npos && da == std::string::npos) break;
                if (kq != std::string::npos && (da == std::string::npos || kq < da)) {
                    reply += "\x1b_Gi=31;OK\x1b\\";
                    // The last of the 8 bytes matched, past the escape that starts them, so the
                    // same question is not found twice.
                    answered = kq + 7;
                } else {
                    reply += attributes_;
                    answered = da + 3;
                }
            }
        }
        // Written with lock_ released, so a write that blocks does not hold up output().
        if (!reply.empty()) (void)!write(master_, reply.data(), reply.size());
    }
}

std::string PtyTerminal::output() const {
    std::lock_guard<std::mutex> g(lock_);
    return out_;
}

void PtyTerminal::type(const std::string& bytes) {
    (void)!write(master_, bytes.data(), bytes.size());
}

// After -1 it can be called again. The code is kept in code_, since a process can be reaped just
// once.
int PtyTerminal::wait(int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (code_ >= 0) return code_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return code_;
        }
        if (std::chrono::steady_clock::now() > end) return -1;
        usleep(5000);
    }
}

} // namespace e2e
