// Anything that lives beside the program thread: timed devices, host descriptors, the
// monitor, frontends. The machine asks each one at safe points and in its idle sleep.
#pragma once
#include <poll.h>

#include <cstdint>
#include <vector>

#include "platform/board/clock.h"

namespace vpc {

class Peripheral {
public:
    virtual ~Peripheral() = default;
    // Catch up with time: raise what became due by `now`.
    virtual void advance(uint64_t /*now*/) {}
    // The next moment at which this device changes something the program can observe.
    virtual uint64_t deadline() const { return kNever; }
    // The next moment at which an event raises an interrupt or changes what the program
    // looks at while it waits; the idle sleep ends then. Events before it (a byte entering a
    // FIFO below its trigger level) are replayed on waking, at their own moments.
    virtual uint64_t wake_deadline() const { return deadline(); }
    // While this device runs a stream of events that the program takes in the order they
    // came (a paced line's characters), how far apart the machine's timed wakes may be: the
    // machine gathers them and replays each at its own moment. 0 when no stream runs.
    virtual uint64_t stream_gap() const { return 0; }
    // Host descriptors this device can act on now (a line's socket only while its UART can
    // take a byte).
    virtual void want_fds(std::vector<pollfd>& /*out*/) {}
    // Called for each descriptor it asked for, with what poll found (revents may be 0).
    virtual void on_fd(const pollfd& /*p*/) {}
};

} // namespace vpc
