// The PC speaker: a tone from the moment it starts until it stops becomes one event with its
// frequency and length.
#pragma once
#include <cstdint>

#include "platform/board/event_log.h"

namespace vpc {

class Speaker {
public:
    explicit Speaker(EventLog& log) : log_(log) {}
    void on(unsigned hz, uint64_t now) {
        off(now);
        hz_ = hz;
        start_ = now;
    }
    void off(uint64_t now) {
        if (hz_ == 0) return;
        const auto ms = static_cast<unsigned>((now - start_) / 1'000'000);
        log_.record(MachineEvent{start_, MachineEvent::Tone, hz_, ms, 0});
        hz_ = 0;
    }
    unsigned tone_hz() const { return hz_; }

private:
    EventLog& log_;
    unsigned hz_ = 0;
    uint64_t start_ = 0;
};

} // namespace vpc
