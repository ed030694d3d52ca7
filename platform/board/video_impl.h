// The adapter's private side, shared by the memory window and views (video.cpp), the mode
// set (video_mode.cpp) and the interrupt 10h services (video_bios.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "platform/board/fonts.h"
#include "platform/board/machine.h"
#include "platform/board/port_bus.h"
#include "platform/board/video.h"
#include "platform/chips/vga.h"

namespace vpc {

struct Video::Impl {
    Impl(Video& video, Machine& machine);

    // One range of the adapter's ports, forwarded to the chip with its offset from 3B0h.
    class PortRange final : public PortDevice {
    public:
        PortRange(Impl& d, unsigned first) : d_(d), first_(first) {}
        uint8_t port_read(unsigned reg) override { return d_.vga.read(first_ + reg); }
        void port_write(unsigned reg, uint8_t value) override {
            d_.vga.write(first_ + reg, value);
            if (cursor_only(reg))
                d_.touch_marked();
            else
                d_.touch();
        }

    private:
        // A write to the CRT controller's index, or to its cursor's shape or place: no cell
        // shows anything else.
        bool cursor_only(unsigned reg) const {
            const unsigned port = first_ + reg;
            if (port == Vga::kCrtcIndexMono || port == Vga::kCrtcIndexColour) return true;
            if (port != Vga::kCrtcDataMono && port != Vga::kCrtcDataColour) return false;
            const unsigned i = d_.vga.crtc_index();
            return i == 0x0A || i == 0x0B || i == 0x0E || i == 0x0F;
        }

        Impl& d_;
        unsigned first_;
    };

    Video& v;
    Machine& m;
    Vga& vga;
    Fonts fonts;
    std::array<std::unique_ptr<PortRange>, 5> ports;

    // The mode the BIOS set last and its text geometry.
    uint8_t mode = 3;
    bool gfx = false;
    unsigned cols = 80;
    unsigned rows = 25;
    unsigned font_h = 16; // scan lines of the text font (8 for the cells of mode 13h)
    uint16_t page_size = 0x1000;

    // Mode 13h: the character the BIOS last drew into each 8 x 8 cell, blank once pixels
    // are written over it. `shadow_live` is set while any cell holds a character, so that
    // picture writes skip the bookkeeping when nothing is there to blank.
    static constexpr unsigned kShadowCols = 40, kShadowRows = 25;
    std::array<uint8_t, kShadowCols * kShadowRows> shadow{};
    bool shadow_live = false;

    // Accesses that miss or overwrite the text the screen shows, told in the log once of each
    // kind until the next mode set.
    bool told_dropped_write = false, told_dropped_read = false, told_text_planes = false;
    void watch_text_access(uint32_t off, bool write, uint8_t planes);

    // A change every row may show (the mode, a register, the fonts, the colours).
    void touch() {
        v.whole_ = ++v.generation_;
        v.whole_start_ = vga.start_address();
    }
    // A change whose cells put_text marked one by one, or of the cursor alone. A start
    // address moved meanwhile (a page chosen) moves every row.
    void touch_marked() {
        ++v.generation_;
        if (vga.start_address() != v.whole_start_) touch();
    }
    // The generation of a change to the text planes at byte `a`.
    void mark(unsigned a) { v.span_[(a & 0xFFFF) >> Video::kSpanShift] = ++v.generation_; }
    VideoKind kind() const { return m.cfg.video; }
    unsigned rom_font_height() const; // of the text modes on this adapter

    // ---- mode set (video_mode.cpp) -------------------------------------------------------
    void set_mode(uint8_t al, bool record);
    void load_text_font();
    void load_default_palette();

    // ---- cells and pixels ----------------------------------------------------------------
    // Word index of a text cell on `page`, counted from the start of display memory.
    unsigned cell_index(unsigned page, unsigned col, unsigned row) const {
        return page * (page_size / 2u) + row * cols + col;
    }
    uint8_t text_char(unsigned w) const { return vga.plane(0)[(2 * w) & 0xFFFF]; }
    uint8_t text_attr(unsigned w) const { return vga.plane(1)[(2 * w) & 0xFFFF]; }
    void put_text(unsigned w, uint8_t ch, uint8_t attr) {
        vga.plane(0)[(2 * w) & 0xFFFF] = ch;
        vga.plane(1)[(2 * w) & 0xFFFF] = attr;
        mark(2 * w);
    }
    void put_text_char(unsigned w, uint8_t ch) {
        vga.plane(0)[(2 * w) & 0xFFFF] = ch;
        mark(2 * w);
    }
    // Mode 13h frame byte at offset a = y * 320 + x, in chain-4 layout.
    uint8_t frame(unsigned a) const { return vga.plane(a & 3)[a & 0xFFFC]; }
    void blank_shadow() {
        shadow.fill(' ');
        shadow_live = false;
    }

    // ---- BIOS services (video_bios.cpp) --------------------------------------------------
    void int10(Regs& r);
    void teletype(uint8_t ch);
    void set_cursor(unsigned page, unsigned col, unsigned row);
    void set_cursor_shape(uint16_t cx);
    void scroll(bool up, unsigned lines, uint8_t fill, unsigned r1, unsigned c1, unsigned r2,
                unsigned c2);
    void write_chars(unsigned page, uint8_t ch, uint8_t attr, unsigned count, bool with_attr);
    void draw_glyph(unsigned col, unsigned row, uint8_t ch, uint8_t fg, bool xor_mode);
    void palette_call(Regs& r);
    void font_call(Regs& r);
    void activate_font(unsigned h);
};

} // namespace vpc
