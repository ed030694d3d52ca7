// The PC speaker: a tone from the moment it starts until it stops becomes one event with its
// frequency and length; a frontend that can make sound is told as it happens.
#pragma once
#include <cstdint>

#include "platform/board/event_log.h"

namespace vpc {

// Where the speaker's sound goes: a frontend that plays it plugs in here. Called on the
// program thread at the machine time `now` of the change; it must not block.
class SpeakerSink {
public:
    virtual ~SpeakerSink() = default;
    // The speaker sounds `hz` from `now` on; 0: it falls silent.
    virtual void speaker_tone(unsigned hz, uint64_t now) = 0;
    // The BIOS beep at `now`: `hz` for `ms`, then a short silence before anything else.
    virtual void speaker_beep(unsigned hz, unsigned ms, uint64_t now) = 0;
};

class Speaker {
public:
    // The beep of the BIOS teletype: 896 Hz (the timer's divisor 1331) for 31/64 s, and at
    // least 1/64 s of silence before the next, so that beeps in a row are heard apart.
    static constexpr unsigned kBeepHz = 896;
    static constexpr unsigned kBeepMs = 484;

    explicit Speaker(EventLog& log) : log_(log) {}
    void set_sink(SpeakerSink* sink) { sink_ = sink; }
    void on(unsigned hz, uint64_t now) {
        end(now);
        hz_ = hz;
        start_ = now;
        if (sink_) sink_->speaker_tone(hz, now);
    }
    void off(uint64_t now) {
        if (hz_ == 0) return;
        end(now);
        if (sink_) sink_->speaker_tone(0, now);
    }
    void beep(uint64_t now) {
        end(now);
        log_.record(MachineEvent{now, MachineEvent::Beep, kBeepHz, kBeepMs, 0});
        if (sink_) sink_->speaker_beep(kBeepHz, kBeepMs, now);
    }
    unsigned tone_hz() const { return hz_; }

private:
    void end(uint64_t now) {
        if (hz_ == 0) return;
        const auto ms = static_cast<unsigned>((now - start_) / 1'000'000);
        log_.record(MachineEvent{start_, MachineEvent::Tone, hz_, ms, 0});
        hz_ = 0;
    }

    EventLog& log_;
    SpeakerSink* sink_ = nullptr;
    unsigned hz_ = 0;
    uint64_t start_ = 0;
};

} // namespace vpc
