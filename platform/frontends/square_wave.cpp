#include "platform/frontends/square_wave.h"

#include <algorithm>

namespace vpc {

void SquareWave::push(unsigned hz, uint64_t samples, bool open) {
    if (samples == 0 && !open) return;
    queue_.push_back(Segment{hz, samples, open});
}

void SquareWave::close_open(uint64_t now) {
    if (queue_.empty() || !queue_.back().open) return;
    Segment& s = queue_.back();
    s.open = false;
    s.samples = samples_of(now - std::min(now, open_at_));
    queued_to_ = now;
    // Already given in full (or never to be heard): fill() moves past it.
}

void SquareWave::lead_in(uint64_t now) {
    if (queue_.empty())
        push(0, lead_, false);
    else if (now > queued_to_)
        push(0, samples_of(now - queued_to_), false);
}

void SquareWave::tone(unsigned hz, uint64_t now) {
    close_open(now);
    if (hz == 0 || hz >= rate_ / 2) {
        // Silence, or a pitch above what the samples can carry (the speaker's own top is
        // far above hearing).
        return;
    }
    lead_in(now);
    push(hz, 0, true);
    open_at_ = now;
    queued_to_ = now;
}

void SquareWave::beep(unsigned hz, unsigned ms, unsigned gap_ms, uint64_t now) {
    close_open(now);
    lead_in(now);
    push(hz < rate_ / 2 ? hz : 0, samples_of(uint64_t{ms} * 1'000'000), false);
    push(0, samples_of(uint64_t{gap_ms} * 1'000'000), false);
    queued_to_ = std::max(now, queued_to_) + (uint64_t{ms} + gap_ms) * 1'000'000;
}

void SquareWave::fill(int16_t* out, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (queue_.empty()) {
            std::fill(out + i, out + n, int16_t{0});
            return;
        }
        Segment& s = queue_.front();
        if (!s.open && played_ >= s.samples) {
            queue_.pop_front();
            played_ = 0;
            continue;
        }
        const size_t take =
            s.open ? n - i : static_cast<size_t>(std::min<uint64_t>(n - i, s.samples - played_));
        if (s.hz == 0) {
            std::fill(out + i, out + i + take, int16_t{0});
        } else {
            // High in the even half periods, low in the odd ones, counted exactly from the
            // tone's first sample.
            const uint64_t twice = 2ull * s.hz;
            for (size_t k = 0; k < take; ++k) {
                const uint64_t half = (played_ + k) * twice / rate_;
                out[i + k] = half % 2 == 0 ? amplitude_ : static_cast<int16_t>(-amplitude_);
            }
        }
        played_ += take;
        i += take;
    }
}

} // namespace vpc
