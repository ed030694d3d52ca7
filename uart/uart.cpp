// UART: the port table's set-up and tear-down, and the main line's character operations and
// modem-status queries. The interrupt routine that moves the bytes is in uartlow.cpp, the probe
// for a UART and its IRQ line in testasy.cpp.
#include "uart/uart.h"

#include "uart/uartmacs.h"
#include "uart/uartregs.h"

namespace dos {

UART_DEFINE_IO_DELAY

t_port_info* gp_port_info = nullptr;
uint8_t g_num_ports = 0;
uint16_t g_uart_irq = 0;
interrupt_handler gp_ctrlbrk_vector = nullptr;
interrupt_handler gp_orig_asynch_vector = nullptr;

// Divisors of the 1.8432 MHz UART clock (115,200 / speed, rounded); 134 stands for 134.5 baud.
// The row with speed 0 ends the table.
const t_baud_divisor gas_baud_to_divisor[20] = {
    {50, 0x09, 0x00},    {75, 0x06, 0x00},    {110, 0x04, 0x17},    {134, 0x03, 0x59},
    {150, 0x03, 0x00},   {300, 0x01, 0x80},   {600, 0x00, 0xC0},    {1200, 0x00, 0x60},
    {1800, 0x00, 0x40},  {2000, 0x00, 0x3A},  {2400, 0x00, 0x30},   {3600, 0x00, 0x20},
    {4800, 0x00, 0x18},  {7200, 0x00, 0x10},  {9600, 0x00, 0x0C},   {19200, 0x00, 0x06},
    {38400, 0x00, 0x03}, {57600, 0x00, 0x02}, {115200, 0x00, 0x01}, {0, 0x00, 0x00},
};

namespace {

constexpr uint8_t CTRL_C_VECTOR = 0x23;
constexpr uint8_t UNUSED_VECTOR = 0x48;

const char* const INIT_NAME = "Init_UART:";

// Reads MCR and writes it back with `bit` set.
void Raise_line(uint16_t base, uint8_t bit) {
    const uint8_t mcr = inp(static_cast<uint16_t>(base + MCR));
    Io_delay(2);
    outp(static_cast<uint16_t>(base + MCR), static_cast<uint8_t>(mcr | bit));
}

// Checks one port's UART and line settings and programs it; -1 after a reported failure.
int16_t Setup_port(unsigned port_number, t_port_info* p_info) {
    p_info->tx_head = 0;
    p_info->tx_tail = 0;
    p_info->rx_head = 0;
    p_info->rx_tail = 0;
    p_info->non_int_chars = 0;

    const uint16_t base = p_info->base_address;
    if (Test_for_asynch_port(base, g_uart_irq) == -1) {
        fprintf(stderr, "%s port %u-no UART at %.4Xh on IRQ %u\n", INIT_NAME, port_number,
                static_cast<unsigned>(base), static_cast<unsigned>(g_uart_irq));
        return -1;
    }
    if (p_info->stop_bits < 1 || p_info->stop_bits > 2) {
        fprintf(stderr, "%s port %u-stop bits (%u) not 1 or 2\n", INIT_NAME, port_number,
                static_cast<unsigned>(p_info->stop_bits));
        return -1;
    }
    if (p_info->parity != 0 && p_info->parity != 1 && p_info->parity != 3) {
        fprintf(stderr, "%s port %u-parity (%u) not 0,1,or 3\n", INIT_NAME, port_number,
                static_cast<unsigned>(p_info->parity));
        return -1;
    }
    if (p_info->data_bits < 5 || p_info->data_bits > 8) {
        fprintf(stderr, "%s port %u-data bits (%u) not 5-8\n", INIT_NAME, port_number,
                static_cast<unsigned>(p_info->data_bits));
        return -1;
    }
    const t_baud_divisor* p_row = gas_baud_to_divisor;
    while (p_row->baud_rate != 0 && p_row->baud_rate != p_info->baud_rate)
        ++p_row;
    if (p_row->baud_rate == 0) {
        fprintf(stderr, "%s port %u-invalid baud rate %lu\n", INIT_NAME, port_number,
                static_cast<unsigned long>(p_info->baud_rate));
        return -1;
    }

    // Interrupts off while the divisor latch is open; then the frame: stop bits in bit 2,
    // parity enable and even parity in bits 3-4, word length in bits 0-1 (DLAB off again).
    outp(static_cast<uint16_t>(base + IER), 0x00);
    Io_delay(3);
    outp(static_cast<uint16_t>(base + LCR), LCR_DLAB);
    Io_delay(3);
    outp(static_cast<uint16_t>(base + DLL), p_row->divisor_low_byte);
    Io_delay(3);
    outp(static_cast<uint16_t>(base + DLM), p_row->divisor_high_byte);
    Io_delay(3);
    const auto lcr = static_cast<uint8_t>(((p_info->stop_bits - 1) << 2) | (p_info->parity << 3) |
                                          (p_info->data_bits - 5));
    outp(static_cast<uint16_t>(base + LCR), lcr);
    Io_delay(3);
    outp(static_cast<uint16_t>(base + MCR), MCR_OUT2); // DTR and RTS off
    Io_delay(3);
    outp(static_cast<uint16_t>(base + FCR), FCR_ENABLE | FCR_TRIGGER_8);
    Io_delay(3);

    // Only a 16550A with a working FIFO shows both bits 6 and 7; the first 16550 shows bit 7.
    const uint8_t iir = inp(static_cast<uint16_t>(base + IIR));
    p_info->max_tx_chars = (iir & IIR_FIFOS) == IIR_FIFOS ? 16 : 1;

    if (!p_info->obey_rts_cts) Raise_line(base, MCR_RTS);
    return 1;
}

} // namespace

void Kick_transmitter(uint16_t base) {
    // Turning the transmitter-empty interrupt off and on makes the UART raise it again if its
    // holding register is empty, which starts the interrupt routine sending.
    outp(static_cast<uint16_t>(base + IER), IER_RX_DATA | IER_LINE_STATUS | IER_MODEM_STATUS);
    Io_delay(3);
    outp(static_cast<uint16_t>(base + IER),
         IER_RX_DATA | IER_TX_EMPTY | IER_LINE_STATUS | IER_MODEM_STATUS);
    Io_delay(2);
}

int16_t Init_UART() {
    if (g_num_ports < 1) {
        fprintf(stderr, "%s g_num_ports (%u) < 1\n", INIT_NAME, static_cast<unsigned>(g_num_ports));
        return -1;
    }
    if (gp_port_info == nullptr) {
        fprintf(stderr, "%s gp_port_info is NULL\n", INIT_NAME);
        return -1;
    }
    if (g_uart_irq < 3 || g_uart_irq > 7) {
        fprintf(stderr, "%s g_uart_irq (%u) not 3-7\n", INIT_NAME,
                static_cast<unsigned>(g_uart_irq));
        return -1;
    }
    for (unsigned port_number = 1; port_number <= g_num_ports; ++port_number)
        if (Setup_port(port_number, &gp_port_info[port_number - 1]) == -1) return -1;

    const int irq_vector = PIC_VECTOR_BASE + g_uart_irq;
    gp_orig_asynch_vector = getvect(irq_vector);
    gp_ctrlbrk_vector = getvect(CTRL_C_VECTOR);
    const interrupt_handler p_ignore = getvect(UNUSED_VECTOR);

    disable();
    setvect(CTRL_C_VECTOR, p_ignore); // Ctrl-C and Ctrl-Break are ignored while installed
    setvect(irq_vector, Asynch_driver);
    const uint8_t mask = inp(PIC_MASK);
    Io_delay(3);
    outp(PIC_MASK, static_cast<uint8_t>(mask & (0xFF ^ (1u << g_uart_irq))));

    for (unsigned port_number = 1; port_number <= g_num_ports; ++port_number) {
        t_port_info* p_info = &gp_port_info[port_number - 1];
        const uint16_t base = p_info->base_address;
        outp(static_cast<uint16_t>(base + IER),
             IER_RX_DATA | IER_TX_EMPTY | IER_LINE_STATUS | IER_MODEM_STATUS);
        enable();
        // Clear whatever the UART had pending.
        Io_delay(3);
        inp(static_cast<uint16_t>(base + IIR));
        Io_delay(3);
        inp(static_cast<uint16_t>(base + RBR));
        Io_delay(3);
        inp(static_cast<uint16_t>(base + LSR));
        Io_delay(3);
        const uint8_t msr = inp(static_cast<uint16_t>(base + MSR));
        p_info->cts_state = (msr & MSR_CTS) != 0;
        p_info->dsr_state = (msr & MSR_DSR) != 0;
        p_info->dcd_state = (msr & MSR_DCD) != 0;
        Io_delay(3);
        outp(static_cast<uint16_t>(base + FCR),
             FCR_ENABLE | FCR_CLEAR_RX | FCR_CLEAR_TX | FCR_TRIGGER_8);
        Io_delay(3);
        Raise_line(base, MCR_DTR);
    }
    enable();
    return 1;
}

void Exit_UART(int16_t drop_dtr) {
    if (gp_ctrlbrk_vector == nullptr) return; // never installed

    disable();
    const uint8_t mask = inp(PIC_MASK);
    Io_delay(3);
    outp(PIC_MASK, static_cast<uint8_t>(mask | (1u << g_uart_irq)));
    setvect(PIC_VECTOR_BASE + g_uart_irq, gp_orig_asynch_vector);

    for (unsigned port_number = 1; port_number <= g_num_ports; ++port_number) {
        const uint16_t base = gp_port_info[port_number - 1].base_address;
        if (drop_dtr) {
            outp(static_cast<uint16_t>(base + IER), 0x00);
            Io_delay(3);
            outp(static_cast<uint16_t>(base + LCR), 0x00);
            Io_delay(3);
            outp(static_cast<uint16_t>(base + MCR), 0x00); // DTR, RTS and OUT2 off
        }
        Io_delay(3);
        outp(static_cast<uint16_t>(base + FCR), 0x00); // FIFO off
        Io_delay(3);
    }
    setvect(CTRL_C_VECTOR, gp_ctrlbrk_vector);
    enable();
}

int16_t Send_char(uint16_t port_number, uint8_t tx_char) {
    if (port_number == 0 || port_number > g_num_ports) {
        fprintf(stderr, "%s bad port_number (%u)\n",
                "Send_char:", static_cast<unsigned>(port_number));
        return -1;
    }
    t_port_info* p_info = &gp_port_info[port_number - 1];
    const uint16_t old_tail = p_info->tx_tail;
    uint16_t next_tail = static_cast<uint16_t>(old_tail + 1);
    if (next_tail >= TX_BUFFER_SIZE) next_tail = 0;
    if (next_tail == p_info->tx_head) {
        fprintf(stderr, "%s transmit buffer overflow!\n", "Send_char:");
        return -1;
    }
    // The byte goes in before the index moves, so the interrupt routine never sends a slot
    // that is not filled yet.
    p_info->a_transmit_buffer[old_tail] = tx_char;
    p_info->tx_tail = next_tail;
    // Into an empty ring: the transmitter may be idle and needs a transmitter-empty interrupt.
    if (p_info->tx_head == old_tail) Kick_transmitter(p_info->base_address);
    return 1;
}

int16_t Read_char(uint16_t port_number) {
    if (port_number == 0 || port_number > g_num_ports) {
        fprintf(stderr, "%s bad port_number (%u)\n",
                "Read_char:", static_cast<unsigned>(port_number));
        return -1;
    }
    t_port_info* p_info = &gp_port_info[port_number - 1];
    // The interrupt routine also moves rx_head when the ring is full, so the test, the read
    // and the update of rx_head share one stretch with interrupts off.
    disable();
    const uint16_t head = p_info->rx_head;
    if (p_info->rx_tail == head) {
        enable();
        return -2;
    }
    const int16_t return_char = static_cast<int16_t>(p_info->a_receive_buffer[head] |
                                                     (p_info->a_receive_buffer[head + 1] << 8));
    uint16_t next_head = static_cast<uint16_t>(head + 2);
    if (next_head >= RX_BUFFER_BYTES) next_head = 0;
    p_info->rx_head = next_head;
    enable();
    return return_char;
}

int16_t Send_string(uint16_t port_number, const char* tx_string) {
    int16_t sent = 0;
    for (const char* p = tx_string; *p != '\0'; ++p) {
        if (Send_char(port_number, static_cast<uint8_t>(*p)) == -1) return sent;
        ++sent;
        Io_delay(3);
    }
    return sent;
}

void Read_string(uint16_t port_number, uint8_t* tx_string, uint8_t end_string,
                 uint16_t string_length) {
    uint16_t stored = 0;
    for (;;) {
        int16_t entry;
        do {
            entry = Read_char(port_number);
        } while (entry < 0);
        const auto byte = static_cast<uint8_t>(entry & 0xFF);
        tx_string[stored++] = byte;
        if (stored >= string_length || byte == end_string) return;
    }
}

int16_t Check_CD(int16_t com_port_base) {
    return static_cast<int16_t>(inp(static_cast<uint16_t>(com_port_base + MSR)) & MSR_DCD);
}

int16_t Check_CTS(int16_t com_port_base) {
    return static_cast<int16_t>(inp(static_cast<uint16_t>(com_port_base + MSR)) & MSR_CTS);
}

int16_t Check_DSR(int16_t com_port_base) {
    return static_cast<int16_t>(inp(static_cast<uint16_t>(com_port_base + MSR)) & MSR_DSR);
}

int16_t Check_RING(int16_t com_port_base) {
    return static_cast<int16_t>(inp(static_cast<uint16_t>(com_port_base + MSR)) & MSR_RING);
}

int16_t Check_overflow(int16_t port_number) {
    if (port_number < 1 || port_number > g_num_ports) return -1;
    const t_port_info* p_info = &gp_port_info[port_number - 1];
    uint16_t next_tail = static_cast<uint16_t>(p_info->tx_tail + 1);
    if (next_tail >= TX_BUFFER_SIZE) next_tail = 0;
    return next_tail == p_info->tx_head ? 0 : 1;
}

} // namespace dos
