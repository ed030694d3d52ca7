// Mode, palette and detection routines of the display, through the video BIOS and the DAC.
#pragma once
#include <cstdint>

#include "platform/pc.h"

namespace dos {

int16_t is_vga();
void set_mode(uint8_t mode);
void set_palette(int16_t n, far_ptr palette);

} // namespace dos
