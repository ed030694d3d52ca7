// The mouse library and what the installer shares with it: the type names, the event record,
// the public variables and the entry points. Cells are 0-based: column 0-79, row 0-24.
#pragma once
#include <cstdint>

#include "platform/pc.h"

namespace dos {

using byte = uint8_t;
using word = uint16_t;
using dword = uint32_t;
using boolean = uint16_t;

// One mouse event as queued: the driver's condition bits without the movement bit (1 left
// pressed, 2 left released, 3 right pressed, 4 right released), the pointer's cell and the
// keyboard shift flags when it was queued.
struct minforectype {
    word buttonstat;
    int16_t cx;
    int16_t cy;
    byte shiftstate;
};

constexpr int MOUSEBUFSIZE = 16;

// Read by callers, written only by the library.
extern word mouseinstalled; // the driver reset's status word: FFFFh present, 0 absent
extern word mousehidden;    // the hide counter: 0 shown, n hidden n levels deep
extern int16_t mousex;      // the pointer's column
extern int16_t mousey;      // the pointer's row

void MOUINIT();
void MOUDEINIT();
word MOUCHECK();
void MOUGET(minforectype* mouinforec);
void MOUPREVIEW(minforectype* mouinforec);
word MOUBUTTONSTATUS();
void MOUHIDE();
void MOUSHOW();
void MOUCONDITIONALHIDE(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

} // namespace dos
