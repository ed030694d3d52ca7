// The interrupt controller under any sequence of port writes, reads, line changes and
// acknowledgements: what it presents is always the highest-priority unmasked request not
// blocked by one in service, the end of an interrupt clears exactly the bit it names, and a
// read of either port shows the register it should.
#include "fuzz_input.h"
#include "platform/chips/pic8259.h"

namespace {

// The request the fixed-priority rule gives: the lowest-numbered unmasked request, unless one
// of equal or higher priority is in service.
int expected_pending(uint8_t irr, uint8_t imr, uint8_t isr) {
    for (int i = 0; i < 8; ++i) {
        if (isr & (1u << i)) return -1;
        if ((irr & ~imr) & (1u << i)) return i;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    vpc::Pic8259 pic;
    bool read_isr = false; // which register port 0 shows, as OCW3 last chose
    while (!in.empty()) {
        const uint8_t op = in.byte();
        const uint8_t isr_before = pic.isr();
        switch (op & 7) {
        case 0: { // command port
            const uint8_t v = in.byte();
            pic.write(0, v);
            if (v & 0x10) {
                read_isr = false;
                FUZZ_CHECK(pic.isr() == 0 && pic.imr() == 0);
            } else if (v & 0x08) {
                if (v & 0x02) read_isr = v & 0x01;
            } else if ((v & 0xE0) == 0x20) {
                // Non-specific EOI: the highest-priority bit in service, and only it.
                FUZZ_CHECK(pic.isr() == (isr_before & (isr_before - 1)));
            } else if ((v & 0xE0) == 0x60) {
                FUZZ_CHECK(pic.isr() == (isr_before & ~(1u << (v & 7))));
            } else {
                FUZZ_CHECK(pic.isr() == isr_before);
            }
            break;
        }
        case 1: // data port: the rest of the initialisation, or the mask
            pic.write(1, in.byte());
            FUZZ_CHECK(pic.isr() == isr_before);
            break;
        case 2:
            FUZZ_CHECK(pic.read(0) == (read_isr ? pic.isr() : pic.irr()));
            break;
        case 3:
            FUZZ_CHECK(pic.read(1) == pic.imr());
            break;
        case 4:
        case 5: { // a line rises or falls
            const unsigned irq = op >> 3 & 7;
            const uint8_t irr_before = pic.irr();
            pic.set_line(irq, op & 1);
            const uint8_t bit = static_cast<uint8_t>(1u << irq);
            FUZZ_CHECK(pic.irr() == ((op & 1) ? (irr_before | bit) : (irr_before & ~bit)));
            break;
        }
        case 6: { // the CPU takes what is presented
            const int irq = pic.pending();
            if (irq >= 0) {
                pic.acknowledge(static_cast<unsigned>(irq));
                FUZZ_CHECK(pic.isr() == (isr_before | 1u << irq));
            }
            break;
        }
        default:
            pic.set_imr(in.byte());
            break;
        }
        FUZZ_CHECK(pic.pending() == expected_pending(pic.irr(), pic.imr(), pic.isr()));
        FUZZ_CHECK(pic.requesting() == ((pic.irr() & ~pic.imr() & 0xFF) != 0));
        FUZZ_CHECK(pic.pending() < 0 || pic.requesting());
    }
    return 0;
}
