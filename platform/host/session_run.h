// A run recorded (PC_RECORD) or replayed (PC_REPLAY) as a whole: the recording's tap on the
// board, the replay's settings, inputs and final comparison. run_program() uses them.
#pragma once
#include <memory>
#include <string>

#include "platform/board/machine.h"
#include "platform/board/session_tap.h"
#include "platform/host/session_file.h"

namespace vpc {

// The first difference a replay found (a line's bytes, the end of the run); reported when the
// run ends, which then ends with kReplayDiffers.
struct ReplayVerdict {
    bool differs = false;
    std::string message;
};
ReplayVerdict& replay_verdict();
// Notes a difference; the first one counts.
void replay_differs(const std::string& message);

// A replayed line's progress in this run, which the inputs recorded after its events wait
// for: a person types after what the line showed them, not at a moment of the clock.
class ReplayProgress {
public:
    virtual ~ReplayProgress() = default;
    // When this run's terminal sent its `count`-th byte on the line, and when the line's
    // `count`-th recorded delivery of bytes was taken; kNever while it has not been.
    virtual uint64_t sent_at(uint64_t count) const = 0;
    virtual uint64_t delivered_at(uint64_t count) const = 0;
};
// The replayed lines by their recorded name ("COM1"), each while its backend lives (null
// takes it away).
void set_replay_progress(const std::string& port, const ReplayProgress* p);

// The recording of this run (PC_RECORD=FILE). Made before the machine, so that what the lines
// do while it starts is in it.
class SessionRecorder final : public SessionTap {
public:
    SessionWriter out;
    void key(uint16_t code, bool taken) override;
    void pointer_move(int x, int y) override;
    void pointer_button(int which, bool down) override;
    void line_rx(const std::string& port, const RxByte* b, size_t n) override;
    void line_tx(const std::string& port, const uint8_t* p, size_t n) override;
    void line_state(const std::string& port, const ModemLines& l) override;
    void monitor_request(const std::string& text) override;
};
std::unique_ptr<SessionRecorder> start_recording(const std::string& path, const MachineConfig& cfg,
                                                 std::string& error);
// The end: the exit code and the final screen; then the file is complete.
void end_recording(SessionRecorder& r, Machine& m, int code);
void stop_recording(std::unique_ptr<SessionRecorder>& r);

// The final screen's digest: FNV-1a (64 bits) of the rendered pixels, width and height.
std::string screen_digest(const Machine& m);

// PC_REPLAY=FILE: the configuration the session asks for: the virtual clock, no display and
// no monitor, each recorded line played back by replay:, drive C: a fresh folder holding the
// recorded files unless PC_DRIVE_C names one. False with `error`.
bool replay_config(const Session& s, MachineConfig& cfg, std::string& temp_drive,
                   std::string& error);
// Feeds the recorded keys and pointer events in: each as long after the last line event
// before it (a byte the terminal sent, a delivery taken) as when recorded, once that event
// has happened in this run; an input before any line event at its recorded machine time.
std::unique_ptr<Peripheral> replay_inputs(Machine& m, const Session& s);
// Compares the end with the recording and says so on standard error: 0 when the run was
// the same, kReplayDiffers when it was not.
int replay_outcome(Machine& m, const Session& s, int code);

} // namespace vpc
