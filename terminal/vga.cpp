#include "terminal/vga.h"

#include <initializer_list>

namespace dos {

uint16_t SCREENTABLE[200];
uint8_t VGAPALETTE[768];

void SetVgaPalette(far_ptr palette, int16_t entries) {
    REGS r{};
    r.x.ax = 0x1000;
    r.x.bx = 0x0712; // colour plane enable := 07h
    int86(0x10, &r, &r);
    if (entries <= 0) return;
    if (entries > 256) entries = 256; // VGAPALETTE holds 256 entries
    for (int16_t i = 0; i < entries; ++i)
        for (int k = 0; k < 3; ++k)
            VGAPALETTE[i * 3 + k] = static_cast<uint8_t>(
                far_read(far_offset(palette, static_cast<size_t>(i) * 3 + k)) >> 2);
    REGS b{};
    SREGS s{};
    b.x.ax = 0x1012;
    b.x.bx = 0;
    b.x.cx = 256;
    b.x.dx = 0;
    s.es_ptr = VGAPALETTE;
    int86x(0x10, &b, &b, &s);
}

void VGAgraphics() {
    for (uint16_t row = 0; row < 200; ++row)
        SCREENTABLE[row] = static_cast<uint16_t>(row * 320);
    REGS r{};
    r.x.ax = 0x0013;
    int86(0x10, &r, &r);
}

void VGAText() {
    REGS r{};
    r.h.ah = 0x12;
    r.h.bl = 0x31;
    r.h.al = 0x00; // default palette loading at mode set on
    int86(0x10, &r, &r);
    REGS m{};
    m.x.ax = 0x0003;
    int86(0x10, &m, &m);
}

void ShowVGA(far_ptr source, int16_t count, int16_t row) {
    if (row < 0 || row > 199) return;
    if (count <= 0) return;
    if (count > 320) count = 320;
    far_copy(MK_FP(0xA000, SCREENTABLE[row]), source, static_cast<size_t>(count));
}

// Copies byte by byte; when an offset wraps past FFFFh its segment moves on by 1000h, so a
// block may cross 64 KiB boundaries.
void FarMove(far_ptr dest, far_ptr source, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        far_write(dest, far_read(source));
        for (far_ptr* p : {&dest, &source}) {
            if (p->host) {
                ++p->host;
            } else if (++p->off == 0) {
                p->seg = static_cast<uint16_t>(p->seg + 0x1000);
            }
        }
    }
}

} // namespace dos
