// UARTLOW: the driver's interrupt service routine. It serves every port of the table, since they
// share one IRQ line: received bytes into the receive rings, queued bytes from the transmit
// rings into the UARTs, the modem lines into the port flags, RTS/CTS holding, and line errors,
// rings and ring-buffer overflow recorded in the receive entries.
#include "uart/uart.h"
#include "uart/uartmacs.h"
#include "uart/uartregs.h"

namespace dos {

UART_DEFINE_IO_DELAY

namespace {

// Bytes taken by polling, without a received-data interrupt, before polling a port stops.
constexpr uint8_t MAX_NON_INT_CHARS = 12;

// A run that finds nothing to serve on any port gives up after this many passes. Interrupt
// requests are levels, so a delivered interrupt has a cause that the first pass finds; empty
// passes come only from a software call of the vector or a cause withdrawn in between, and
// with interrupts off a longer search would stop the main line for nothing.
constexpr int MAX_EMPTY_PASSES = 8;

// Working variables in static storage, set afresh on every pass.
uint8_t cur_port;
t_port_info* p_cur_port_info;
int16_t interrupts_processed;
int16_t i;
uint8_t* p_temp;
uint8_t tx_char;

// Puts one receive entry at rx_tail. When the ring is full the oldest entry is dropped and the
// new one says so.
void Store_entry(int16_t cur_char) {
    p_temp = &p_cur_port_info->a_receive_buffer[p_cur_port_info->rx_tail];
    uint16_t tail = static_cast<uint16_t>(p_cur_port_info->rx_tail + 2);
    if (tail >= RX_BUFFER_BYTES) tail = 0;
    p_cur_port_info->rx_tail = tail;
    if (tail == p_cur_port_info->rx_head) {
        cur_char = static_cast<int16_t>(cur_char + RX_FULL);
        uint16_t head = static_cast<uint16_t>(p_cur_port_info->rx_head + 2);
        if (head >= RX_BUFFER_BYTES) head = 0;
        p_cur_port_info->rx_head = head;
    }
    p_temp[0] = static_cast<uint8_t>(cur_char & 0xFF);
    p_temp[1] = static_cast<uint8_t>((cur_char >> 8) & 0xFF);
}

// Reads RBR into the low byte of a new entry.
int16_t Read_rbr(uint16_t base) {
    return static_cast<int16_t>(inp(static_cast<uint16_t>(base + RBR)) & 0xFF);
}

// A CTS change in an MSR value: CTS on restarts the transmitter, so that transmission held
// for CTS resumes; the other change bits are left to their own cause.
void Note_cts_change(uint16_t base, int16_t msr) {
    if (!(msr & MSR_DELTA_CTS)) return;
    if (msr & MSR_CTS) {
        p_cur_port_info->cts_state = 1;
        Kick_transmitter(base);
    } else {
        p_cur_port_info->cts_state = 0;
    }
}

void Serve_transmitter(uint16_t base) {
    if (p_cur_port_info->tx_head == p_cur_port_info->tx_tail) return; // nothing queued

    Note_cts_change(base, inp(static_cast<uint16_t>(base + MSR)));
    if (p_cur_port_info->obey_rts_cts && !p_cur_port_info->cts_state) return; // wait for CTS

    const int16_t lsr = inp(static_cast<uint16_t>(base + LSR));
    Io_delay(2);
    if (!(lsr & LSR_THR_EMPTY)) return;

    i = 0;
    while (i < p_cur_port_info->max_tx_chars &&
           p_cur_port_info->tx_head != p_cur_port_info->tx_tail) {
        tx_char = p_cur_port_info->a_transmit_buffer[p_cur_port_info->tx_head];
        uint16_t head = static_cast<uint16_t>(p_cur_port_info->tx_head + 1);
        if (head >= TX_BUFFER_SIZE) head = 0;
        p_cur_port_info->tx_head = head;
        outp(static_cast<uint16_t>(base + THR), tx_char);
        ++i;
    }
}

void Serve_modem_status(uint16_t base) {
    const int16_t value_from_port = inp(static_cast<uint16_t>(base + MSR));
    if (value_from_port & MSR_DELTA_DSR)
        p_cur_port_info->dsr_state = (value_from_port & MSR_DSR) != 0;
    if (value_from_port & MSR_DELTA_DCD)
        p_cur_port_info->dcd_state = (value_from_port & MSR_DCD) != 0;
    Note_cts_change(base, value_from_port);
    // A ring that has just ended (trailing edge) while the ring bit still reads set.
    if ((value_from_port & MSR_RING_ENDED) && (value_from_port & MSR_RING)) Store_entry(RX_RING);
}

// One pass over the ports: at most one cause served on each.
void Serve_ports() {
    interrupts_processed = 0;
    for (unsigned n = 1; n <= g_num_ports;
         ++n) { // counted wider than the port number: 255 ports end
        cur_port = static_cast<uint8_t>(n);
        p_cur_port_info = &gp_port_info[n - 1];
        const uint16_t base = p_cur_port_info->base_address;
        const int16_t value_from_port = inp(static_cast<uint16_t>(base + IIR));

        if (value_from_port & IIR_NO_INTERRUPT) {
            // Nothing pending: a byte below the trigger level may still wait in the FIFO.
            if (p_cur_port_info->non_int_chars < MAX_NON_INT_CHARS) {
                const int16_t lsr = inp(static_cast<uint16_t>(base + LSR));
                Io_delay(1);
                if (lsr & LSR_DATA_READY) {
                    ++p_cur_port_info->non_int_chars;
                    interrupts_processed = 1;
                    Store_entry(Read_rbr(base));
                }
            }
            continue;
        }

        interrupts_processed = 1;
        switch (value_from_port & IIR_CAUSE) {
        case IIR_LINE_STATUS: { // the byte with its errors
            int16_t cur_char = Read_rbr(base);
            const int16_t lsr = inp(static_cast<uint16_t>(base + LSR));
            if (lsr & LSR_BREAK) cur_char = static_cast<int16_t>(cur_char + RX_BREAK);
            if (lsr & LSR_FRAMING) cur_char = static_cast<int16_t>(cur_char + RX_FRAMING);
            if (lsr & LSR_PARITY) cur_char = static_cast<int16_t>(cur_char + RX_PARITY);
            if (lsr & LSR_OVERRUN) cur_char = static_cast<int16_t>(cur_char + RX_OVERRUN);
            Store_entry(cur_char);
            break;
        }
        case IIR_RX_DATA: { // received data, or the FIFO's character time-out (0Ch)
            const int16_t lsr = inp(static_cast<uint16_t>(base + LSR));
            if (!(lsr & LSR_DATA_READY)) break;
            p_cur_port_info->non_int_chars = 0;
            Store_entry(Read_rbr(base));
            break;
        }
        case IIR_TX_EMPTY:
            Serve_transmitter(base);
            break;
        case IIR_MODEM_STATUS:
            Serve_modem_status(base);
            break;
        default:
            break;
        }
    }
}

} // namespace

void Asynch_driver() {
    disable();
    int empty_passes = 0;
    do {
        Serve_ports();
    } while (interrupts_processed == 0 && ++empty_passes < MAX_EMPTY_PASSES);
    enable();
    outp(PIC_COMMAND, END_OF_INTERRUPT);
}

} // namespace dos
