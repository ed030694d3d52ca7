// The serial port driver: a table of ports on one shared IRQ line, their rings, set-up and
// tear-down, the main line's character operations and modem queries.
#pragma once
#include <cstdint>

#include "platform/pc.h"

namespace dos {

constexpr unsigned TX_BUFFER_SIZE = 10240;
constexpr unsigned RX_BUFFER_BYTES = 20480; // 10,240 entries of 16 bits

// Flags of a receive entry above its byte.
constexpr uint16_t RX_OVERRUN = 0x0100;
constexpr uint16_t RX_PARITY = 0x0200;
constexpr uint16_t RX_FRAMING = 0x0400;
constexpr uint16_t RX_BREAK = 0x0800;
constexpr uint16_t RX_RING = 0x1000;
constexpr uint16_t RX_FULL = 0x2000;

struct t_port_info {
    uint8_t a_transmit_buffer[TX_BUFFER_SIZE];
    uint8_t a_receive_buffer[RX_BUFFER_BYTES];
    volatile uint16_t tx_head;
    volatile uint16_t tx_tail;
    volatile uint16_t rx_head;
    volatile uint16_t rx_tail;
    uint16_t base_address;
    uint32_t baud_rate;
    uint8_t data_bits;
    uint8_t parity;
    uint8_t stop_bits;
    uint8_t non_int_chars;
    uint8_t max_tx_chars;
    uint8_t obey_rts_cts : 1;
    uint8_t dsr_state : 1;
    uint8_t cts_state : 1;
    uint8_t dcd_state : 1;
};

struct t_baud_divisor {
    uint32_t baud_rate;
    uint8_t divisor_high_byte;
    uint8_t divisor_low_byte;
};

extern t_port_info* gp_port_info;
extern uint8_t g_num_ports;
extern uint16_t g_uart_irq;
extern const t_baud_divisor gas_baud_to_divisor[20];
extern interrupt_handler gp_ctrlbrk_vector;
extern interrupt_handler gp_orig_asynch_vector;

// UART (set-up and character operations)
int16_t Init_UART();
void Exit_UART(int16_t drop_dtr);
void Kick_transmitter(uint16_t base);
int16_t Send_char(uint16_t port_number, uint8_t tx_char);
int16_t Read_char(uint16_t port_number);
int16_t Send_string(uint16_t port_number, const char* tx_string);
void Read_string(uint16_t port_number, uint8_t* tx_string, uint8_t end_string,
                 uint16_t string_length);
int16_t Check_CD(int16_t com_port_base);
int16_t Check_CTS(int16_t com_port_base);
int16_t Check_DSR(int16_t com_port_base);
int16_t Check_RING(int16_t com_port_base);
int16_t Check_overflow(int16_t port_number);

// UARTLOW (the interrupt service routine)
void Asynch_driver();

// TESTASY (the probe)
int16_t Test_for_asynch_port(uint16_t port_address, uint16_t irq_level);
void Catch_asynch_test_interrupt();
extern volatile uint8_t g_got_int_flag;
extern uint16_t g_port_base_address;

} // namespace dos
