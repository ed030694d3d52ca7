// The 8250-family UART's registers, as offsets from its base address, with the bits the driver
// uses, and the ports of the interrupt controller: one set of names for the driver's modules
// and the terminal.
#pragma once
#include <cstdint>

namespace dos {

// Registers. RBR, THR and IER, and IIR and FCR, share an offset: reading and writing, or
// DLAB in LCR, tell them apart. With DLAB set, offsets 0 and 1 are the divisor latch.
constexpr uint16_t RBR = 0; // receiver buffer (read)
constexpr uint16_t THR = 0; // transmitter holding (write)
constexpr uint16_t DLL = 0; // divisor latch, low byte (DLAB set)
constexpr uint16_t IER = 1; // interrupt enable
constexpr uint16_t DLM = 1; // divisor latch, high byte (DLAB set)
constexpr uint16_t IIR = 2; // interrupt identification (read)
constexpr uint16_t FCR = 2; // FIFO control (write)
constexpr uint16_t LCR = 3; // line control
constexpr uint16_t MCR = 4; // modem control
constexpr uint16_t LSR = 5; // line status
constexpr uint16_t MSR = 6; // modem status

// IER: the interrupts a UART may raise.
constexpr uint8_t IER_RX_DATA = 0x01;     // received data available
constexpr uint8_t IER_TX_EMPTY = 0x02;    // transmitter holding register empty
constexpr uint8_t IER_LINE_STATUS = 0x04; // receiver line status
constexpr uint8_t IER_MODEM_STATUS = 0x08;

// IIR: bit 0 clear while an interrupt is pending, its cause in bits 1-2 (bit 3 too for the
// FIFO's character time-out); bits 6-7 set on a 16550A with its FIFO on.
constexpr uint8_t IIR_NO_INTERRUPT = 0x01;
constexpr uint8_t IIR_CAUSE = 0x07; // the time-out's bit 3 left out: it reads as received data
constexpr uint8_t IIR_LINE_STATUS = 0x06;
constexpr uint8_t IIR_RX_DATA = 0x04;
constexpr uint8_t IIR_TX_EMPTY = 0x02;
constexpr uint8_t IIR_MODEM_STATUS = 0x00;
constexpr uint8_t IIR_FIFOS = 0xC0;

// FCR
constexpr uint8_t FCR_ENABLE = 0x01;
constexpr uint8_t FCR_CLEAR_RX = 0x02;
constexpr uint8_t FCR_CLEAR_TX = 0x04;
constexpr uint8_t FCR_TRIGGER_8 = 0x80; // the receive interrupt at 8 bytes in the FIFO

// LCR
constexpr uint8_t LCR_DLAB = 0x80;

// MCR
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT2 = 0x08; // gates the UART's interrupt onto its IRQ line

// LSR
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_OVERRUN = 0x02;
constexpr uint8_t LSR_PARITY = 0x04;
constexpr uint8_t LSR_FRAMING = 0x08;
constexpr uint8_t LSR_BREAK = 0x10;
constexpr uint8_t LSR_THR_EMPTY = 0x20; // the holding register can take a byte
constexpr uint8_t LSR_TX_EMPTY = 0x40;  // holding and shift registers both empty

// MSR: changes since the last read in bits 0-3, the lines' states in bits 4-7.
constexpr uint8_t MSR_DELTA_CTS = 0x01;
constexpr uint8_t MSR_DELTA_DSR = 0x02;
constexpr uint8_t MSR_RING_ENDED = 0x04; // trailing edge of the ring indicator
constexpr uint8_t MSR_DELTA_DCD = 0x08;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RING = 0x40;
constexpr uint8_t MSR_DCD = 0x80;

// The interrupt controller: IRQ n of the first 8259 arrives on vector PIC_VECTOR_BASE + n.
constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint16_t PIC_MASK = 0x21; // a set bit masks its IRQ
constexpr uint8_t END_OF_INTERRUPT = 0x20;
constexpr uint8_t PIC_VECTOR_BASE = 0x08;

} // namespace dos
