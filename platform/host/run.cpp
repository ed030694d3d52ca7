#include "platform/host/run.h"

#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/board/machine.h"
#include "platform/host/compose.h"
#include "platform/host/environment.h"

namespace vpc {

namespace {
void on_signal(int sig) {
    Machine::note_signal(sig);
}

void install_signals() {
    Machine::make_signal_pipe();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: an idle sleep must end at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}
} // namespace

int run_program(int (*entry)()) {
    install_signals();
    MachineConfig cfg;
    std::string error;
    if (!config_from_environment(cfg, error)) {
        std::fprintf(stderr, "pc: %s\n", error.c_str());
        return 70;
    }
    try {
        Machine m(cfg, standard_outside());
        int code = 0;
        try {
            code = entry();
        } catch (const Terminated& t) {
            code = t.code;
        } catch (const std::exception& e) {
            // Still the program's own end: the line is written out, the terminal restored
            // (the message is held with the rest of standard error until then).
            const std::string msg = std::string("pc: internal error: ") + e.what() + "\n";
            m.log.to_host_stderr(msg.data(), msg.size());
            code = 70;
        }
        m.shutdown(code);
        return code;
    } catch (const Terminated& t) {
        return t.code; // a signal while the machine was still starting
    } catch (const BootError& e) {
        std::fprintf(stderr, "pc: %s\n", e.what());
        return 70;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pc: internal error: %s\n", e.what());
        return 70;
    }
}

} // namespace vpc
