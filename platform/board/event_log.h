// What the machine did that a script may want to know afterwards: beeps, tones and mode sets,
// with their times, kept until the monitor's `events` takes them.
#pragma once
#include <cstdint>
#include <vector>

namespace vpc {

struct MachineEvent {
    uint64_t time_ns;
    enum Kind { Beep, Tone, ModeSet } kind;
    unsigned hz = 0;
    unsigned ms = 0;
    unsigned mode = 0;
};

class EventLog {
public:
    void record(const MachineEvent& e) { events_.push_back(e); }
    std::vector<MachineEvent> take() {
        std::vector<MachineEvent> out;
        out.swap(events_);
        return out;
    }

private:
    std::vector<MachineEvent> events_;
};

} // namespace vpc
