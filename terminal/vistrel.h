// The terminal: start-up, the connection and picture loops, the wire protocol with the host,
// and the single way out.
#pragma once
#include <cstdint>

#include "platform/pc.h"

namespace dos {

constexpr int PICTURE_BYTES = 12000;

extern int16_t com_port;
extern uint8_t tarnel_active;
extern int16_t size;
extern uint8_t palette[768];
extern uint8_t mypic[PICTURE_BYTES];
extern uint32_t this_crc;
extern uint8_t reading;

extern const char valid_response[11];
extern const char signal_continue[8];
extern const char signal_resend[8];
extern const char signal_next[8];
extern const char signal_abort[8];
extern const char signal_test[8];

int main();
[[noreturn]] void quit(int16_t error_level, const char* msg);
void Raise_RTS();

int16_t get_response(int16_t talkback);
int16_t get_size();
void get_palette();
void get_pixels();
uint16_t pixel_count();
bool picture_fits();
uint32_t check_CRC();
int16_t send_signal(const char* signal);
void showit(int16_t size, far_ptr pic);

} // namespace dos
