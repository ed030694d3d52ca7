// A virtual line that is not paced: bursts of up to kBurst bytes at the nominal character time,
// only as far as the receiver has room, so it never overruns (what does not fit waits in the
// line). It never runs ahead of the program either: the next burst of a stream comes no
// earlier than its nominal time and not before the program has come back to waiting since the
// last one, so a slow build or a slow machine takes the line at its own pace. A program that
// never waits (it draws while it reads) still gets the next burst after kHoldMax.
#include <algorithm>

#include "platform/board/line.h"
#include "platform/board/rx_discipline.h"
#include "platform/chips/uart16550.h"

namespace vpc {

namespace {

// A stream continues where the last burst ended, so late wake-ups and the wait for the
// program do not slow the line down, but it never falls further behind than this (or one
// burst). It covers a gathered wake: the machine replays its bursts with the program taking
// each, and the time its main line spends on one must not cost the line the rest.
constexpr uint64_t kMaxBehind = kNominalGather + 1'000'000;

class NominalRx final : public RxDiscipline {
public:
    NominalRx(Uart16550& uart, LineBackend& line, WaitWatch& w) : uart_(uart), line_(line), w_(w) {}

    void pump(uint64_t now) override;
    bool can_take(uint64_t now) const override { return room(now) != 0 && !held_; }
    uint64_t deadline(uint64_t now) const override;
    uint64_t wake_deadline(uint64_t now) const override {
        const uint64_t timeout = timeout_chain_end(uart_.rx_timeout_deadline(), uart_.rx_level(),
                                                   uart_.char_time_ns(), kNominalGather);
        // The moment the last burst has passed wakes nobody unless more is known to wait:
        // bytes the descriptor brings later wake the thread themselves, and the moment is
        // replayed in its turn on the next wake.
        const bool more = idle_ || held_ || next_n_ != 0 || line_.deadline(true) != kNever;
        return more ? std::min(deadline(now), timeout) : timeout;
    }
    // A stream runs while the next burst is known to wait (read already, or in the line's
    // buffer): its bursts may share one wake, each replayed at its own moment with the
    // program waiting between them. Once nothing is known to wait, the next byte may be the
    // first after a pause, which wakes the thread on time.
    uint64_t stream_gap(uint64_t now) const override {
        if (idle_ || held_ || (next_n_ == 0 && line_.deadline(true) > now)) return 0;
        return kNominalGather;
    }
    void bytes_seen(uint64_t at) override { seen_at_ = at; }
    bool waits_for_room() const override { return waiting_room_; }

private:
    // How many bytes the line may hand over now: a burst's worth, as far as the receiver has
    // room, once the last burst has passed.
    unsigned room(uint64_t now) const {
        return now >= free_at_ ? std::min(uart_.rx_space(), kBurst) : 0;
    }
    bool holds(uint64_t now);

    Uart16550& uart_;
    LineBackend& line_;
    WaitWatch& w_;
    uint64_t free_at_ = 0;      // when the last burst has passed the wire
    bool idle_ = true;          // the last read found nothing: the next byte starts a stream
    uint64_t seen_at_ = 0;      // host time at which the line last reported bytes to read
    bool waiting_room_ = false; // bytes may wait in the line for room in the receiver
    bool held_ = false;         // the next burst waits for the program to wait
    uint64_t held_since_ = 0;
    RxByte next_[kBurst] = {}; // the next burst, read from the line, not yet received
    unsigned next_n_ = 0;
};

void NominalRx::pump(uint64_t now) {
    const uint64_t ct = uart_.char_time_ns();
    while (now >= free_at_) {
        // Until the program has come back to waiting, the next burst of a stream waits in any
        // case: the room its reads make meanwhile is not worth a look.
        if (holds(now)) {
            waiting_room_ = false;
            return;
        }
        const unsigned n_room = room(now);
        if (n_room == 0) {
            waiting_room_ = true;
            return;
        }
        waiting_room_ = false;
        if (next_n_ < n_room) {
            // What was read ahead when the receiver had less room is topped up, so that a
            // burst fills the room there is now.
            if (idle_ && now < seen_at_) return; // those bytes came later than this
            next_n_ += static_cast<unsigned>(line_.read(next_ + next_n_, n_room - next_n_));
            if (next_n_ == 0) {
                idle_ = true;
                held_ = false;
                return;
            }
        }
        held_ = false;
        const uint64_t lag = std::min(now, std::max(kBurst * ct, kMaxBehind));
        const uint64_t start = idle_ ? now : std::max(free_at_, now - lag);
        idle_ = false;
        w_.restart();
        const unsigned n = std::min(next_n_, n_room);
        for (unsigned i = 0; i < n; ++i)
            receive_into(uart_, next_[i]);
        std::copy(next_ + n, next_ + next_n_, next_);
        next_n_ -= n;
        free_at_ = start + n * ct;
    }
}

// The program has not come back to waiting since the last burst of a running stream: the next
// one waits for it, or for kHoldMax if the program never waits.
bool NominalRx::holds(uint64_t now) {
    if (idle_ || w_.waited()) return false;
    if (!held_) {
        held_ = true;
        held_since_ = now;
    }
    if (now >= held_since_ + kHoldMax) return false;
    w_.call_when_waiting();
    return true;
}

uint64_t NominalRx::deadline(uint64_t now) const {
    // The machine looks again once the program waits; a hold that has run out and found the
    // receiver full waits for room like any burst.
    if (held_ && !waiting_room_ && !w_.waited()) return held_since_ + kHoldMax;
    if (!idle_ && !waiting_room_) return free_at_; // more may be waiting once the burst passed
    if (idle_ && seen_at_ > now) return seen_at_;
    if (!uart_.rx_room()) return kNever;
    // A scripted byte that is due already gives its own time; it cannot come before the
    // line is free.
    const uint64_t bytes = line_.deadline(true);
    return bytes == kNever ? kNever : std::max(bytes, free_at_);
}

} // namespace

std::unique_ptr<RxDiscipline> make_nominal_rx(Uart16550& uart, LineBackend& line, WaitWatch& w) {
    return std::make_unique<NominalRx>(uart, line, w);
}

} // namespace vpc
