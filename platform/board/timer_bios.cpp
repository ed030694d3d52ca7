// Int 1Ah, the timer BIOS: the tick count since midnight, from the machine's time.
#include "platform/board/bios_services.h"
#include "platform/board/machine.h"

namespace vpc {

void timer_bios() {
    auto& m = current();
    Regs& r = m.cpu.regs;
    if (r.ah() == 0x00) {
        const uint64_t t = ticks_at(m.now()); // CX:DX take its low 32 bits
        r.cx = static_cast<uint16_t>(t >> 16);
        r.dx = static_cast<uint16_t>(t);
        r.set_al(0);
        // A program reading the clock may be waiting for its next tick.
        m.watch_clock(time_of_tick(t + 1));
    }
}

} // namespace vpc
