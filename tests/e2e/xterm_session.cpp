#include "xterm_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace e2e {

XtermSession::XtermSession(const std::string& display, const std::string& script, unsigned cols,
                           unsigned rows, const std::string& title) {
    const std::vector<std::string> argv = {"xterm",
                                           "-display",
                                           display,
                                           "-ti",
                                           "vt340",
                                           "-xrm",
                                           "XTerm*numColorRegisters: 256",
                                           "-geometry",
                                           std::to_string(cols) + "x" + std::to_string(rows),
                                           "-T",
                                           title,
                                           "-e",
                                           "/bin/sh " + script};
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Dies with the test process, and keeps none of its output descriptors, so that an
        // xterm left behind cannot keep ctest waiting.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
}

XtermSession::~XtermSession() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Bounded: an xterm that does not end on SIGTERM within 2 s is killed.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

} // namespace e2e
