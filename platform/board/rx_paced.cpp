// A paced line: one character per character time at the rate the UART is programmed for,
// overrunning a full receiver as a real line would. It reads a few characters ahead and gives
// each its moment of arrival; characters that enter the FIFO below its trigger level wake
// nobody, and the machine replays them at their moments when it wakes for the one that raises
// the interrupt. A late host thread may shift that schedule, never squeeze it: two characters
// always arrive at least one character time apart in the machine's time, with a safe point
// between them.
#include <algorithm>

#include "platform/board/line.h"
#include "platform/board/rx_discipline.h"
#include "platform/chips/uart16550.h"

namespace vpc {

namespace {

class PacedRx final : public RxDiscipline {
public:
    PacedRx(Uart16550& uart, LineBackend& line) : uart_(uart), line_(line) {}

    void pump(uint64_t now) override;
    bool can_take(uint64_t /*now*/) const override { return count_ <= kPacedStage / 2; }
    uint64_t deadline(uint64_t now) const override {
        if (count_) return at(0).at;
        if (idle_ && seen_at_ > now) return seen_at_;
        return line_.deadline(true);
    }
    uint64_t wake_deadline(uint64_t now) const override;
    // A stream runs while the next character follows the last one closely: a stage's worth of
    // line time may then share one wake. The first character after a pause is not gathered.
    uint64_t stream_gap(uint64_t /*now*/) const override {
        const uint64_t ct = uart_.char_time_ns();
        if (count_ == 0 || ct == Uart16550::kNoDeadline || at(0).at == first_at_ ||
            at(0).at > last_at_ + 2 * ct)
            return 0;
        return std::min(kPacedStage * ct, kMaxGather);
    }
    void bytes_seen(uint64_t at) override { seen_at_ = at; }

private:
    struct Staged {
        RxByte b;
        uint64_t at;
    };
    // How many characters the line may hand over now: the free places of the stage.
    unsigned room() const { return kPacedStage - count_; }
    const Staged& at(unsigned i) const { return stage_[(head_ + i) % kPacedStage]; }
    Staged& at(unsigned i) { return stage_[(head_ + i) % kPacedStage]; }
    void stage_from_line(uint64_t now, uint64_t ct);

    Uart16550& uart_;
    LineBackend& line_;
    Staged stage_[kPacedStage] = {};
    unsigned head_ = 0, count_ = 0;
    uint64_t last_at_ = 0;       // when the last character arrived
    uint64_t first_at_ = kNever; // when the first character of the current stream arrives
    bool idle_ = true;           // nothing staged and the line had nothing: a new stream
    uint64_t seen_at_ = 0;       // host time at which the line last reported bytes to read
};

void PacedRx::pump(uint64_t now) {
    const uint64_t ct = uart_.char_time_ns();
    if (ct == Uart16550::kNoDeadline) return; // divisor 0: the receiver has no clock
    stage_from_line(now, ct);
    if (count_ == 0 || at(0).at > now) return;
    // One character per catch-up: a receiver gets a safe point between any two.
    const Staged next = at(0);
    head_ = (head_ + 1) % kPacedStage;
    --count_;
    receive_into(uart_, next.b); // overruns a full FIFO
    last_at_ = now;
    // Came it late, the rest of the schedule moves with it.
    if (count_ && at(0).at < now + ct) {
        const uint64_t shift = now + ct - at(0).at;
        for (unsigned i = 0; i < count_; ++i)
            at(i).at += shift;
    }
    stage_from_line(now, ct);
}

void PacedRx::stage_from_line(uint64_t now, uint64_t ct) {
    // The stage is topped up once half of it has arrived, in one read of the line, not a
    // character at a time: the times it gives are the same, each following the one before.
    if (!can_take(now)) return;
    while (room()) {
        RxByte buf[kPacedStage];
        const size_t n = line_.read(buf, room());
        if (n == 0) {
            if (count_ == 0) idle_ = true;
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            uint64_t start = count_ ? at(count_ - 1).at : last_at_;
            const bool first = idle_;
            if (idle_) start = std::max(now, seen_at_);
            idle_ = false;
            at(count_) = Staged{buf[i], std::max(start, now) + ct};
            if (first) first_at_ = at(count_).at;
            ++count_;
        }
    }
}

// The moment the staged characters raise the received-data interrupt: the trigger level
// reached, or the FIFO's time-out before that. Without a FIFO, or with the interrupt off,
// every character is an event the program may see.
uint64_t PacedRx::wake_deadline(uint64_t now) const {
    const uint64_t timeout = uart_.rx_timeout_deadline();
    const uint64_t ct = uart_.char_time_ns();
    if (!uart_.rx_interrupt_armed() || !uart_.fifo_enabled())
        return std::min(deadline(now), timeout);
    if (count_ == 0)
        return std::min(deadline(now),
                        timeout_chain_end(timeout, uart_.rx_level(), ct, kMaxGather));
    unsigned level = uart_.rx_level();
    const unsigned trigger = uart_.rx_trigger_level();
    uint64_t t = timeout;
    for (unsigned i = 0; i < count_; ++i) {
        const uint64_t arrival = at(i).at;
        if (t != Uart16550::kNoDeadline && t <= arrival) return t; // it fires first
        if (++level >= trigger) return arrival;
        t = arrival + 4 * ct; // each arrival starts the time-out again
    }
    return timeout_chain_end(t, level, ct, kMaxGather);
}

} // namespace

std::unique_ptr<RxDiscipline> make_paced_rx(Uart16550& uart, LineBackend& line) {
    return std::make_unique<PacedRx>(uart, line);
}

} // namespace vpc
