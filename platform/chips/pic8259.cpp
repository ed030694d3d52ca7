#include "platform/chips/pic8259.h"

namespace vpc {

uint8_t Pic8259::read(unsigned reg) {
    if (reg & 1) return imr_;
    return read_isr_ ? isr_ : lines_;
}

void Pic8259::write_register(unsigned reg, uint8_t value) {
    if (reg & 1) {
        // Data port: the remaining initialisation words, else OCW1 (the mask).
        if (init_step_ == 2) {
            vector_base_ = value & 0xF8;
            init_step_ = 3; // ICW3 follows in cascade mode; single mode is never asked for
            return;
        }
        if (init_step_ == 3) {
            init_step_ = expect_icw4_ ? 4 : 0;
            return;
        }
        if (init_step_ == 4) {
            init_step_ = 0;
            return;
        }
        imr_ = value;
        return;
    }
    if (value & 0x10) { // ICW1: start of initialisation
        imr_ = 0;
        isr_ = 0;
        read_isr_ = false;
        expect_icw4_ = value & 0x01;
        init_step_ = 2;
        return;
    }
    if (value & 0x08) { // OCW3
        if (value & 0x02) read_isr_ = value & 0x01;
        return;
    }
    // OCW2: non-specific EOI (20h) and specific EOI (60h + level).
    switch (value & 0xE0) {
    case 0x20:
        non_specific_eoi();
        break;
    case 0x60:
        isr_ &= static_cast<uint8_t>(~(1u << (value & 7)));
        break;
    default:
        break; // rotation modes are not used by the BIOS or the programs
    }
}

void Pic8259::set_line(unsigned irq, bool high) {
    const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    if (high)
        lines_ |= bit;
    else
        lines_ &= static_cast<uint8_t>(~bit);
}

} // namespace vpc
