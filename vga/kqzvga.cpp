#include "vga/kqzvga.h"

namespace dos {

// A VGA or MCGA is the active display when the BIOS knows the display combination call (it
// answers 1Ah in AL) and reports an active display code from 07h to 0Ch. Testing AL as well
// keeps a BIOS without the call, which leaves BL as it was, from passing by chance.
int16_t is_vga() {
    REGS r{};
    r.h.ah = 0x1A;
    r.h.al = 0x00;
    int86(0x10, &r, &r);
    if (r.h.al != 0x1A) return 0;
    return (r.h.bl >= 0x07 && r.h.bl <= 0x0C) ? 1 : 0;
}

void set_mode(uint8_t mode) {
    REGS r{};
    r.h.ah = 0x00;
    r.h.al = mode;
    int86(0x10, &r, &r);
}

void set_palette(int16_t n, far_ptr palette) {
    outp(0x3C6, 0xFF);
    for (int16_t i = 0; i < n; ++i) {
        outp(0x3C8, static_cast<uint8_t>(i));
        for (int k = 0; k < 3; ++k) {
            const far_ptr p =
                far_offset(palette, static_cast<size_t>(i) * 3 + static_cast<size_t>(k));
            outp(0x3C9, static_cast<uint8_t>(far_read(p) >> 2));
        }
    }
}

} // namespace dos
