// The board's interrupt request lines: COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3. A line
// is up while any of its sources drives it, and the controller hears only its changes.
#pragma once
#include <cstdint>

#include "platform/chips/pic8259.h"

namespace vpc {

class IrqWiring {
public:
    explicit IrqWiring(Pic8259& pic) : pic_(pic) {}
    // Source `source` (0-31, one per device) drives `irq` (0-7) to `high`.
    void drive(unsigned source, unsigned irq, bool high) {
        uint32_t& s = sources_[irq & 7];
        const bool was = s != 0;
        s = high ? s | (1u << source) : s & ~(1u << source);
        if ((s != 0) != was) pic_.set_line(irq & 7, s != 0);
    }

private:
    Pic8259& pic_;
    uint32_t sources_[8] = {};
};

} // namespace vpc
