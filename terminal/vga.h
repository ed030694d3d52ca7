// The low-level display routines: the palette through the BIOS block call, the mode switches,
// and copies into the mode 13h frame.
#pragma once
#include <cstdint>

#include "platform/pc.h"

namespace dos {

extern uint16_t SCREENTABLE[200];
extern uint8_t VGAPALETTE[768];

void SetVgaPalette(far_ptr palette, int16_t entries);
void VGAgraphics();
void VGAText();
void ShowVGA(far_ptr source, int16_t count, int16_t row);
void FarMove(far_ptr dest, far_ptr source, uint16_t count);

} // namespace dos
