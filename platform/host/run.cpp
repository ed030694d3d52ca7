#include "platform/host/run.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/board/dos.h"
#include "platform/board/machine.h"
#include "platform/board/port_bus.h"
#include "platform/host/compose.h"
#include "platform/host/environment.h"
#include "platform/host/session_run.h"

namespace vpc {

namespace {

// The serial ports' usual addresses. A program that looks for a UART at one where no line is
// configured finds nothing there (the ports read FFh); this device reads the same, and notes
// that it was asked, so that the end can say which setting was missing.
class AbsentUart final : public PortDevice {
public:
    uint8_t port_read(unsigned) override {
        asked = true;
        return 0xFF;
    }
    void port_write(unsigned, uint8_t) override { asked = true; }
    bool asked = false;
};

constexpr uint16_t kComBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// After the program's own messages, when it failed: what the person can set about what it
// missed.
void explain_what_was_missing(Machine& m, const AbsentUart (&absent)[4]) {
    for (unsigned i = 0; i < 4; ++i) {
        if (!absent[i].asked) continue;
        m.log.line("the program looked for a UART at %04Xh (COM%u), where none is attached: set "
                   "PC_COM%u to a line, for example PC_COM%u=listen:7000 (a host connects to port "
                   "7000) or PC_COM%u=pty (a pseudo-terminal to open); --help lists the lines",
                   kComBase[i], i + 1, i + 1, i + 1, i + 1);
    }
    if (!m.dos->missing_name.empty()) {
        const char* drive = std::getenv("PC_DRIVE_C");
        m.log.line("DOS found no %s in %s (drive C: is %s): put the file there, or set "
                   "PC_DRIVE_C to the folder that holds it",
                   m.dos->missing_name.c_str(), m.dos->missing_folder.c_str(),
                   drive && *drive ? (std::string("PC_DRIVE_C=") + drive).c_str()
                                   : "the current directory, PC_DRIVE_C being unset");
    }
}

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

int run_program(int (*entry)(), bool keep_window_at_end, const char* way_out) {
    install_signals();
    for (const std::string& w : unknown_settings())
        std::fprintf(stderr, "pc: warning: %s\n", w.c_str());
    MachineConfig cfg;
    std::string error;
    if (!config_from_environment(cfg, error)) {
        std::fprintf(stderr, "pc: %s\n", error.c_str());
        return 70;
    }
    cfg.keep_window_at_end = keep_window_at_end;
    cfg.way_out = way_out ? way_out : "";
    // PC_REPLAY: the recorded session again, on the virtual clock.
    Session replay;
    std::string temp_drive;
    struct RemoveDrive {
        std::string& path;
        ~RemoveDrive() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    } remove_drive{temp_drive};
    const char* replay_path = std::getenv("PC_REPLAY");
    const bool replaying = replay_path && *replay_path;
    if (replaying && (!read_session(replay_path, replay, error) ||
                      !replay_config(replay, cfg, temp_drive, error))) {
        std::fprintf(stderr, "pc: PC_REPLAY=%s: %s\n", replay_path, error.c_str());
        return 70;
    }
    std::unique_ptr<SessionRecorder> recording;
    if (const char* path = std::getenv("PC_RECORD"); path && *path) {
        recording = start_recording(path, cfg, error);
        if (!recording) {
            std::fprintf(stderr, "pc: PC_RECORD=%s: %s\n", path, error.c_str());
            return 70;
        }
    }
    struct StopRecording {
        std::unique_ptr<SessionRecorder>& r;
        ~StopRecording() { stop_recording(r); }
    } stop{recording};
    try {
        AbsentUart absent[4]; // outlives the machine that maps it
        Machine m(cfg, standard_outside());
        for (unsigned i = 0; i < 4; ++i)
            if (cfg.com[i].empty()) m.ports.map(kComBase[i], 8, &absent[i]);
        std::unique_ptr<Peripheral> inputs;
        if (replaying) inputs = replay_inputs(m, replay);
        int code = 0;
        try {
            code = entry();
        } catch (const Terminated& t) {
            code = t.code;
        } catch (const Stalled& e) {
            if (!replaying) throw;
            // The recording holds nothing more the program could wait for.
            replay_differs(std::string("at ") + std::to_string(static_cast<double>(m.now()) / 1e9) +
                           " s the program waits for input the recording does not hold (it "
                           "ended at " +
                           std::to_string(static_cast<double>(replay.end.t) / 1e9) + " s)");
            code = kReplayDiffers;
        } catch (const std::exception& e) {
            // Still the program's own end: the line is written out, the terminal restored
            // (the message is held with the rest of standard error until then).
            const std::string msg = std::string("pc: internal error: ") + e.what() + "\n";
            m.log.to_host_stderr(msg.data(), msg.size());
            code = 70;
        }
        m.shutdown(code);
        if (recording) end_recording(*recording, m, code);
        if (inputs) m.detach(inputs.get());
        if (replaying) return replay_outcome(m, replay, code);
        if (replay_verdict().differs) {
            std::fprintf(stderr, "pc: replay: %s\n", replay_verdict().message.c_str());
            return kReplayDiffers;
        }
        if (code != 0) explain_what_was_missing(m, absent);
        return code;
    } catch (const Terminated& t) {
        // A signal while the machine was still starting, or a replayed line that found its
        // difference as the machine shut down (the last bytes sent leave then).
        if (replay_verdict().differs)
            std::fprintf(stderr, "pc: replay: %s\n", replay_verdict().message.c_str());
        return t.code;
    } catch (const BootError& e) {
        std::fprintf(stderr, "pc: %s\n", e.what());
        return 70;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pc: internal error: %s\n", e.what());
        return 70;
    }
}

} // namespace vpc
