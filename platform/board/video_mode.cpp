// The video BIOS's mode set (interrupt 10h, AH = 00h): the chip's registers for each mode,
// the character generator, the default palettes, the cleared screen and the data area.
#include <algorithm>

#include "platform/board/video_impl.h"

namespace vpc {

namespace {

struct ModeParams {
    uint8_t mode;
    uint8_t cols;
    bool graphics;
    bool mono;
    uint16_t page_size;
    uint8_t cga_mode_ctl; // the CGA mode select value the data area keeps at 0065h
};

constexpr ModeParams kModes[] = {
    {0x00, 40, false, false, 0x0800, 0x2C}, {0x01, 40, false, false, 0x0800, 0x28},
    {0x02, 80, false, false, 0x1000, 0x2D}, {0x03, 80, false, false, 0x1000, 0x29},
    {0x07, 80, false, true, 0x1000, 0x29},  {0x13, 40, true, false, 0xFA00, 0x09},
};

const ModeParams* find_mode(uint8_t mode) {
    for (const auto& p : kModes)
        if (p.mode == mode) return &p;
    return nullptr;
}

// The EGA's 64 colours as 6-bit DAC values: bits 2-0 red, green, blue at two thirds, bits
// 5-3 the same at one third.
void ega64(unsigned i, uint8_t rgb[3]) {
    rgb[0] = static_cast<uint8_t>(((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21);
    rgb[1] = static_cast<uint8_t>(((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21);
    rgb[2] = static_cast<uint8_t>((i & 1) * 42 + ((i >> 3) & 1) * 21);
}

// The 16 text colours of the colour modes, as indexes into the 64-colour palette (colour 6
// is brown, not dark yellow).
constexpr uint8_t kTextPalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                      0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
// Mode 7: black, normal grey and bright white.
constexpr uint8_t kMonoPalette[16] = {0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
                                      0x10, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};

// The default 256-colour palette: the 16 colours, 16 greys, then nine runs of 24 hues round
// the colour wheel (blue, magenta, red, yellow, green, cyan) at three intensities and three
// saturations each, and 8 blacks.
void vga256(unsigned i, uint8_t rgb[3]) {
    static constexpr uint8_t kGreys[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                           28, 32, 36, 40, 45, 50, 56, 63};
    // (full value, value of the weakest component) of each run.
    static constexpr uint8_t kRuns[9][2] = {{63, 0},  {63, 31}, {63, 45}, {28, 0}, {28, 14},
                                            {28, 20}, {16, 0},  {16, 8},  {16, 11}};
    if (i < 16) {
        const uint8_t e = kTextPalette[i];
        ega64(e, rgb);
        return;
    }
    if (i < 32) {
        rgb[0] = rgb[1] = rgb[2] = kGreys[i - 16];
        return;
    }
    if (i >= 248) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    const unsigned run = (i - 32) / 24, h = (i - 32) % 24;
    const unsigned hi = kRuns[run][0], lo = kRuns[run][1];
    // Five steps from lo to hi, halves rounded down.
    auto step = [&](unsigned k) { return static_cast<uint8_t>(lo + (k * (hi - lo) + 1) / 4); };
    const uint8_t H = static_cast<uint8_t>(hi), L = static_cast<uint8_t>(lo);
    uint8_t r, g, b;
    if (h < 5) { // red rises
        r = step(h), g = L, b = H;
    } else if (h < 9) { // blue falls
        r = H, g = L, b = step(8 - h);
    } else if (h < 13) { // green rises
        r = H, g = step(h - 8), b = L;
    } else if (h < 17) { // red falls
        r = step(16 - h), g = H, b = L;
    } else if (h < 21) { // blue rises
        r = L, g = H, b = step(h - 16);
    } else { // green falls
        r = L, g = step(24 - h), b = H;
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

} // namespace

void Video::Impl::load_text_font() {
    // Block 0 of plane 2: 32 bytes per character, the glyph's lines first, zeros below.
    uint8_t* p2 = vga.plane(2);
    for (unsigned c = 0; c < 256; ++c) {
        const uint8_t* g = fonts.glyph(font_h, static_cast<uint8_t>(c));
        for (unsigned j = 0; j < 32; ++j)
            p2[c * 32 + j] = j < font_h ? g[j] : 0;
    }
}

void Video::Impl::load_default_palette() {
    uint8_t rgb[3];
    for (unsigned i = 0; i < 256; ++i) {
        if (gfx)
            vga256(i, rgb);
        else if (i >= 64)
            rgb[0] = rgb[1] = rgb[2] = 0;
        else if (mode == 0x07)
            rgb[0] = rgb[1] = rgb[2] =
                static_cast<uint8_t>((i & 0x08 ? 42 : 0) + (i & 0x10 ? 21 : 0));
        else
            ega64(i, rgb);
        vga.set_dac(i, rgb[0], rgb[1], rgb[2]);
    }
}

void Video::Impl::set_mode(uint8_t al, bool record) {
    const uint8_t n = al & 0x7F;
    const ModeParams* p = find_mode(n);
    if (!p) return; // modes this adapter does not offer are ignored
    const bool clear = !(al & 0x80);
    mode = n;
    gfx = p->graphics;
    cols = p->cols;
    rows = 25;
    font_h = gfx ? 8 : rom_font_height();
    page_size = p->page_size;
    told_dropped_write = told_dropped_read = told_text_planes = false;

    // Sequencer, graphics controller, attribute controller, CRTC.
    vga.set_misc(p->mono ? 0x66 : gfx ? 0x63 : 0x67);
    vga.set_seq(0, 0x03);
    vga.set_seq(1, gfx ? 0x01 : cols == 40 ? 0x09 : 0x01); // 8-dot characters
    vga.set_seq(2, gfx ? 0x0F : 0x03);
    vga.set_seq(3, 0x00);
    vga.set_seq(4, gfx ? 0x0E : 0x02);
    for (unsigned i = 0; i < 5; ++i)
        vga.set_gc(i, 0);
    vga.set_gc(5, gfx ? 0x40 : 0x10);
    vga.set_gc(6, gfx ? 0x05 : p->mono ? 0x0A : 0x0E);
    vga.set_gc(7, gfx ? 0x0F : 0x00);
    vga.set_gc(8, 0xFF);
    for (unsigned i = 0; i < 16; ++i)
        vga.set_attr(i, gfx ? i : p->mono ? kMonoPalette[i] : kTextPalette[i]);
    vga.set_attr(0x10, gfx ? 0x41 : p->mono ? 0x0E : 0x0C);
    vga.set_attr(0x11, 0x00);
    vga.set_attr(0x12, 0x0F);
    vga.set_attr(0x13, 0x00);
    vga.set_attr(0x14, 0x00);
    const unsigned lines = gfx ? 400 : rows * font_h;
    vga.set_crtc(0x01, static_cast<uint8_t>((gfx ? 80 : cols) - 1));
    vga.set_crtc(0x07, static_cast<uint8_t>(0x10 | (((lines - 1) >> 7) & 0x02) |
                                            (((lines - 1) >> 3) & 0x40)));
    vga.set_crtc(0x09, static_cast<uint8_t>(gfx ? 0x41 : 0x40 | (font_h - 1)));
    vga.set_crtc(0x0C, 0);
    vga.set_crtc(0x0D, 0);
    vga.set_crtc(0x12, static_cast<uint8_t>(lines - 1));
    vga.set_crtc(0x13, static_cast<uint8_t>(gfx ? 40 : cols / 2));
    vga.set_crtc(0x14, gfx ? 0x40 : p->mono ? 0x0D : 0x1F);
    vga.set_crtc(0x17, 0xA3);
    vga.set_pel_mask(0xFF);

    // The character generator is reloaded from the ROM font at every text mode set; mode
    // 13h draws its text from the ROM font itself.
    if (!gfx) load_text_font();
    Bda& bda = m.bda;
    if (!(bda.byte(Bda::kVgaFlags) & 0x08)) load_default_palette();

    if (clear) {
        if (gfx) {
            for (unsigned q = 0; q < 4; ++q)
                std::fill_n(vga.plane(q), Vga::kPlaneSize, 0);
        } else {
            for (unsigned w = 0; w < 0x4000; ++w)
                put_text(w, ' ', 0x07);
        }
    }
    blank_shadow();

    // The data area.
    bda.set_byte(Bda::kVideoMode, n);
    bda.set_word(Bda::kColumns, cols);
    bda.set_word(Bda::kPageSize, page_size);
    bda.set_word(Bda::kPageOffset, 0);
    for (unsigned pg = 0; pg < 8; ++pg)
        bda.set_cursor(pg, 0, 0);
    bda.set_byte(Bda::kActivePage, 0);
    bda.set_word(Bda::kCrtcBase, p->mono ? 0x3B4 : 0x3D4);
    bda.set_byte(Bda::kModeControl, p->cga_mode_ctl);
    bda.set_byte(Bda::kPaletteReg, cols == 40 && !gfx ? 0x3F : 0x30);
    const VideoKind k = kind();
    if (k == VideoKind::Vga || k == VideoKind::Mcga || k == VideoKind::Ega) {
        bda.set_byte(Bda::kRows, static_cast<uint8_t>(rows - 1));
        bda.set_byte(Bda::kCharHeight, static_cast<uint8_t>(font_h));
        bda.set_byte(Bda::kEgaInfo,
                     static_cast<uint8_t>((bda.byte(Bda::kEgaInfo) & 0x7F) | (clear ? 0 : 0x80)));
    }
    set_cursor_shape(p->mono ? 0x0B0C : 0x0607);
    set_cursor(0, 0, 0);
    touch();
    if (record) {
        MachineEvent e{};
        e.time_ns = m.now();
        e.kind = MachineEvent::ModeSet;
        e.mode = n;
        m.record(e);
    }
}

} // namespace vpc
