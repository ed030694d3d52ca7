// TESTASY: finds out whether a working UART sits at a base address and interrupts on a given
// IRQ line. The UART is made to raise a transmitter-empty interrupt, which a temporary handler
// catches; a UART that does not answer within a few seconds is not there.
#include "uart/uart.h"
#include "uart/uartmacs.h"
#include "uart/uartregs.h"

namespace dos {

UART_DEFINE_IO_DELAY

// Shared with the handler; the waiting loop fetches the flag from memory on every turn.
volatile uint8_t g_got_int_flag = 0;
uint16_t g_port_base_address = 0;

namespace {

// Reads IIR, RBR, LSR and MSR, which clears whatever the UART has pending.
void Clear_pending(uint16_t base) {
    inp(static_cast<uint16_t>(base + IIR));
    Io_delay(3);
    inp(static_cast<uint16_t>(base + RBR));
    Io_delay(3);
    inp(static_cast<uint16_t>(base + LSR));
    Io_delay(3);
    inp(static_cast<uint16_t>(base + MSR));
}

} // namespace

void Catch_asynch_test_interrupt() {
    disable();
    const uint8_t iir = inp(static_cast<uint16_t>(g_port_base_address + IIR));
    if (!(iir & IIR_NO_INTERRUPT) && (iir & IIR_TX_EMPTY)) {
        const uint8_t lsr = inp(static_cast<uint16_t>(g_port_base_address + LSR));
        if (lsr & LSR_THR_EMPTY) g_got_int_flag = 1;
    }
    outp(PIC_COMMAND, END_OF_INTERRUPT);
}

int16_t Test_for_asynch_port(uint16_t port_address, uint16_t irq_level) {
    if (irq_level < 3 || irq_level > 7) {
        fprintf(stderr, "%s bad irq level %u\n",
                "Test_for_asynch_port: ", static_cast<unsigned>(irq_level));
        return -1;
    }
    g_got_int_flag = 0;
    g_port_base_address = port_address;

    outp(static_cast<uint16_t>(port_address + IER), 0x00);
    Io_delay(3);
    Clear_pending(port_address);

    const uint16_t interrupt_number = static_cast<uint16_t>(PIC_VECTOR_BASE + irq_level);
    const interrupt_handler p_vec_saved = getvect(interrupt_number);

    disable();
    setvect(interrupt_number, Catch_asynch_test_interrupt);
    const uint8_t mask_save = inp(PIC_MASK);
    const auto new_mask = static_cast<uint8_t>(mask_save & ~(1u << irq_level));
    Io_delay(3);
    outp(PIC_MASK, new_mask);
    Io_delay(3);
    enable();

    outp(static_cast<uint16_t>(port_address + MCR), MCR_OUT2); // DTR and RTS off
    Io_delay(3);
    // With the holding register empty the UART raises the interrupt at once.
    outp(static_cast<uint16_t>(port_address + IER), IER_TX_EMPTY);

    // The seconds count must advance by 4 before the wait gives up: 3 to 4 seconds.
    const auto start_time = static_cast<int32_t>(time(nullptr));
    while (g_got_int_flag == 0) {
        const auto time_now = static_cast<int32_t>(time(nullptr));
        if (time_now - start_time > 3) break;
    }

    outp(static_cast<uint16_t>(port_address + IER), 0x00);
    Io_delay(3);
    outp(static_cast<uint16_t>(port_address + MCR), 0x00);
    Io_delay(3);
    Clear_pending(port_address);

    disable();
    outp(PIC_MASK, mask_save);
    setvect(interrupt_number, p_vec_saved);
    enable();

    return g_got_int_flag == 1 ? 1 : -1;
}

} // namespace dos
