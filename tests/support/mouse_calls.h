// The mouse driver's services as a program calls them, for tests and benchmarks.
#pragma once
#include <cstdint>

#include "platform/pc.h"

namespace testing_support {

// Interrupt 33h function 0Ch: `routine` is called for the events in `mask`.
inline void set_event_routine(uint16_t mask, dos::event_routine routine) {
    dos::REGS r{};
    dos::SREGS s{};
    r.x.ax = 0x000C;
    r.x.cx = mask;
    s.es_routine = routine;
    dos::int86x(0x33, &r, &r, &s);
}

} // namespace testing_support
