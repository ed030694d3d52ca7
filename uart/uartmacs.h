// The short port pause between consecutive UART or interrupt-controller accesses. Each module
// that pauses has its own pair of bytes, so the loop cannot be optimised away across modules.
#pragma once
#include <cstdint>

namespace dos {

#define UART_DEFINE_IO_DELAY                                                                       \
    namespace {                                                                                    \
    volatile uint8_t g_shift_char;                                                                 \
    volatile uint8_t g_delay_char;                                                                 \
    inline void Io_delay(uint8_t n) {                                                              \
        g_delay_char = 0;                                                                          \
        while (g_delay_char < n) {                                                                 \
            g_shift_char = g_shift_char & g_delay_char;                                            \
            g_delay_char = g_delay_char + 1;                                                       \
        }                                                                                          \
    }                                                                                              \
    }

} // namespace dos
