// The master 8259A programmable interrupt controller, as the AT's BIOS programs it:
// vector base 08h, fixed priority (IRQ 0 highest), non-specific end-of-interrupt.
//
// Requests are levels here: IRR follows the input lines, so a request withdrawn before it is
// acknowledged delivers nothing, and a line still high after the end-of-interrupt requests
// again.
#pragma once
#include <bit>
#include <cstdint>

namespace vpc {

class Pic8259 {
public:
    // Port offsets relative to the controller's base (20h).
    uint8_t read(unsigned reg);
    void write(unsigned reg, uint8_t value) {
        // The non-specific EOI ends every interrupt routine: decoded here, the rest below.
        if (!(reg & 1) && value == 0x20) {
            non_specific_eoi();
            return;
        }
        write_register(reg, value);
    }

    // An input line changed level.
    void set_line(unsigned irq, bool high);

    // The IRQ the controller would present to the CPU now, or -1: the highest-priority
    // request that is unmasked and not blocked by one in service at equal or higher priority.
    // Fixed priority puts IRQ 0 in bit 0, so the lowest bit set among the requests and the
    // levels in service decides: a request there is the one, a level in service blocks all.
    int pending() const {
        const unsigned req = lines_ & static_cast<uint8_t>(~imr_);
        const unsigned first = req | isr_;
        if (first == 0) return -1;
        const int i = std::countr_zero(first);
        return (isr_ >> i) & 1 ? -1 : i;
    }
    // Any unmasked request at all: the cheap test before pending().
    bool requesting() const { return (lines_ & static_cast<uint8_t>(~imr_)) != 0; }
    // The CPU takes the interrupt: the request moves from IRR to ISR.
    void acknowledge(unsigned irq) { isr_ |= static_cast<uint8_t>(1u << (irq & 7)); }

    uint8_t imr() const { return imr_; }
    uint8_t irr() const { return lines_; }
    uint8_t isr() const { return isr_; }
    void set_imr(uint8_t v) { imr_ = v; }
    uint8_t vector_base() const { return vector_base_; }

private:
    void write_register(unsigned reg, uint8_t value);
    // Clears the highest-priority level in service: the lowest bit set.
    void non_specific_eoi() { isr_ &= static_cast<uint8_t>(isr_ - 1); }

    uint8_t lines_ = 0; // IRR: the input lines as they stand
    uint8_t imr_ = 0xFF;
    uint8_t isr_ = 0;
    uint8_t vector_base_ = 0x08;
    bool read_isr_ = false; // OCW3: which register a read of port 0 returns
    int init_step_ = 0;     // ICW2..ICW4 expected after ICW1
    bool expect_icw4_ = false;
};

} // namespace vpc
