/*
 * Fills and clears a table of one slot per 16-bit port number, so lookups need no bounds check.
 */
#include "platform/board/port_bus.h"

namespace vpc {

PortBus::PortBus() : slots_(65536) {}

void PortBus::map(uint16_t base, unsigned count, PortDevice* dev) {
    // A range stops at FFFFh and does not wrap to port 0.
    for (unsigned i = 0; i < count && base + i < 65536; ++i)
        slots_[base + i] = Slot{dev, base};
}

void PortBus::unmap(uint16_t base, unsigned count) {
    for (unsigned i = 0; i < count && base + i < 65536; ++i)
        slots_[base + i] = Slot{};
}

} // namespace vpc
