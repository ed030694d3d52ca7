// The terminal's port settings, read from "vistrel.cfg" in the current directory.
#pragma once
#include <cstdint>

namespace dos {

struct comport_info {
    int16_t baud;
    uint16_t com_port;
    uint16_t com_port_base;
    int16_t rts_cts;
};

// -1 when "vistrel.cfg" cannot be opened (nothing is changed then), 0 when its four lines
// were read into `ptr` and the driver's g_uart_irq.
int16_t get_tarnel_config(comport_info* ptr);

} // namespace dos
