// How received bytes move from a line into the UART's receiver: when a byte may arrive and how
// many at once. One discipline per kind of line, each with its guarantee in one sentence:
//
//   nominal  A burst never holds more bytes than the receiver has room for, and the next
//            burst of a stream comes no earlier than its nominal time and not before the
//            program has come back to waiting since the last one (or kHoldMax has passed).
//   paced    Each character arrives no earlier than a character time after the one before
//            it, at the rate the UART is programmed for, one per catch-up, overrunning a full
//            receiver as a real line would.
//   device   Bytes enter as the device delivers them, as far as the receiver has room; the
//            rest wait in the line.
//
// Every discipline holds its bytes while the binding says the UART is not receiving (DTR down
// on a virtual line); the binding does not call pump() then.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/board/clock.h"

namespace vpc {

class Uart16550;
class LineBackend;
struct RxByte;

// The one question a line that must not outrun the program asks of the machine.
class WaitWatch {
public:
    virtual ~WaitWatch() = default;
    // From now on, waited() is false until the program is next found waiting for input.
    virtual void restart() = 0;
    virtual bool waited() const = 0;
    // Asks for a safe point as soon as the program waits, instead of a sleep then.
    virtual void call_when_waiting() = 0;
};

class RxDiscipline {
public:
    virtual ~RxDiscipline() = default;
    // Moves what has arrived by `now` (the machine's time) from the line into the receiver.
    virtual void pump(uint64_t now) = 0;
    // Whether the line's descriptor is worth watching for input now.
    virtual bool can_take(uint64_t now) const = 0;
    // The next moment at which pump() moves something, kNever if none is known.
    virtual uint64_t deadline(uint64_t now) const = 0;
    // The next moment at which what pump() moves raises an interrupt or changes a register
    // the program reads (a paced byte below the FIFO's trigger level changes neither), with
    // the receiver's own time-out folded in. Events before it are replayed on waking.
    virtual uint64_t wake_deadline(uint64_t now) const = 0;
    // While a stream runs, how far apart the machine's wakes may be (Peripheral::stream_gap).
    virtual uint64_t stream_gap(uint64_t /*now*/) const { return 0; }
    // The line reported bytes to read at host time `at`: they are on the wire from then on.
    virtual void bytes_seen(uint64_t /*at*/) {}
    // Bytes wait in the line for room in the receiver: a read of RBR must be noticed.
    virtual bool waits_for_room() const { return false; }
};

// A line that is not paced delivers bursts of up to kBurst bytes at the chip's (nominal)
// character time. kHoldMax: how long a burst waits for a program that never waits.
constexpr unsigned kBurst = 16;
constexpr uint64_t kHoldMax = 2'000'000;
// How much line time of a running stream of bursts the machine may gather into one wake.
constexpr uint64_t kNominalGather = 16'000'000;
// How many characters a paced line reads ahead of their arrival, and how much line time of a
// running stream the machine may gather into one wake.
constexpr unsigned kPacedStage = 32;
constexpr uint64_t kMaxGather = 16'000'000;

// A character into the receiver with its errors; false when it was lost or destroyed another.
bool receive_into(Uart16550& uart, const RxByte& b);

// When to wake for characters below the trigger level that the FIFO's time-out hands over:
// the time-out fires at `first`, and again four character times after each read, so a driver
// that takes one character an interrupt takes the `level` the FIFO holds one time-out apart.
// Waking once the last of them is due replays them all in one wake, each at its own moment;
// a driver that empties the FIFO at the first time-out is served at most `bound` late.
uint64_t timeout_chain_end(uint64_t first, unsigned level, uint64_t char_time, uint64_t bound);

std::unique_ptr<RxDiscipline> make_nominal_rx(Uart16550& uart, LineBackend& line, WaitWatch& w);
std::unique_ptr<RxDiscipline> make_paced_rx(Uart16550& uart, LineBackend& line);
std::unique_ptr<RxDiscipline> make_device_rx(Uart16550& uart, LineBackend& line);

} // namespace vpc
