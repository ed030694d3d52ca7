/*
 * Drives a terminal program inside a private tmux server and reads back what its screen shows.
 * Each tmux action is a separate client process run through run_capture, and the socket name in
 * socket_ is what ties them to the same server. The constructor starts that server and its session
 * "t", the other methods address it, and the destructor kills it.
 */
#include "tmux_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

std::string run_capture(const std::vector<std::string>& argv, int* code) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // Only standard output goes into the pipe; standard error stays the caller's.
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent holds a write end, read never reports end of file and the loop below would
    // hang.
    close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    // Reaped after the pipe is drained, since a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    // A child killed by SIGTERM (15) gives 143, as in a shell.
    if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

TmuxSession::TmuxSession(const std::string& script, unsigned cols, unsigned rows) {
    socket_ = "vistrel-test-" + std::to_string(getpid()) + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // Stays -1 if run_capture fails before forking, so started_ is then false.
    int code = -1;
    run_capture({"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "t", "-x",
                 std::to_string(cols), "-y", std::to_string(rows), "/bin/sh " + script},
                &code);
    started_ = code == 0;
}

TmuxSession::~TmuxSession() {
    run_capture({"tmux", "-L", socket_, "kill-server"});
}

std::string TmuxSession::capture(bool escapes) const {
    std::vector<std::string> argv = {"tmux", "-L", socket_, "capture-pane", "-p", "-t", "t"};
    if (escapes) argv.push_back("-e");
    return run_capture(argv);
}

bool TmuxSession::wait_for(const std::string& text, int timeout_ms, bool escapes) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A timeout of 0 returns false without looking at the screen.
    while (std::chrono::steady_clock::now() < end) {
        if (capture(escapes).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void TmuxSession::send_keys(const std::vector<std::string>& keys, bool literal) const {
    std::vector<std::string> argv = {"tmux", "-L", socket_, "send-keys", "-t", "t"};
    if (literal) argv.push_back("-l");
    argv.insert(argv.end(), keys.begin(), keys.end());
    run_capture(argv);
}

std::string TmuxSession::command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"tmux", "-L", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_capture(argv);
}

std::string wait_file(const std::string& path, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string s = ss.str();
        // The final newline marks the file as complete; without one the wait runs out and gives an
        // empty string.
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

} // namespace e2e
