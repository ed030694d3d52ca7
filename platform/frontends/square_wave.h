// The speaker's sound as samples: the tones and beeps a program sets, in order, each as long
// as the program held it, as a square wave.
//
// A tone's end is known only when the program ends it, after its samples have begun to be
// handed out. So every run of sound starts behind a lead of silence longer than what the
// audio device takes ahead of time: the tone's end then arrives before its last sample is due,
// and a tone lasts exactly as long in samples as it did on the machine's clock. Gaps between
// tones of one run are kept; a tone that starts after the samples have run dry starts a new
// run, behind a new lead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

namespace vpc {

class SquareWave {
public:
    // Samples a second, the lead of silence in samples, and the wave's height.
    SquareWave(unsigned rate, unsigned lead, int16_t amplitude)
        : rate_(rate), lead_(lead), amplitude_(amplitude) {}

    // The speaker sounds `hz` from machine time `now` (ns) on; 0: it falls silent.
    void tone(unsigned hz, uint64_t now);
    // `hz` for `ms` from `now`, then `gap_ms` of silence.
    void beep(unsigned hz, unsigned ms, unsigned gap_ms, uint64_t now);
    // The next `n` samples.
    void fill(int16_t* out, size_t n);
    // Drops everything queued.
    void clear() {
        queue_.clear();
        played_ = 0;
    }
    // Nothing is sounding or waiting to sound.
    bool idle() const { return queue_.empty(); }
    unsigned rate() const { return rate_; }

private:
    struct Segment {
        unsigned hz;      // 0: silence
        uint64_t samples; // how many (while `open`, as many as it takes)
        bool open;
    };
    uint64_t samples_of(uint64_t ns) const { return ns * rate_ / 1'000'000'000ULL; }
    // Ends the tone that is sounding at `now`.
    void close_open(uint64_t now);
    // What comes before a new sound at `now`: the lead, or the gap since the last sound.
    void lead_in(uint64_t now);
    void push(unsigned hz, uint64_t samples, bool open);

    const unsigned rate_, lead_;
    const int16_t amplitude_;
    std::deque<Segment> queue_;
    uint64_t played_ = 0;    // samples given of the front segment
    uint64_t open_at_ = 0;   // machine time the open tone began
    uint64_t queued_to_ = 0; // machine time at which what is queued ends
};

} // namespace vpc
