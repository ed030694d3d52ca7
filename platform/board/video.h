// The video adapter and its BIOS: the VGA chip behind the ports and the A000h-BFFFFh window,
// the interrupt 10h services, and the views the monitor, the frontends and the end of a
// program take of the screen. The chip is the board's own: a display reads the screen view.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/config.h"
#include "platform/board/cpu.h"
#include "platform/board/memory_bus.h"
#include "platform/board/screen_view.h"

namespace vpc {

class Machine;
class Vga;
struct Fonts;

class Video final : public MemoryDevice, public ScreenView {
public:
    explicit Video(Machine& m);
    ~Video() override;

    // Loads the ROM fonts and leaves the adapter as the BIOS does after setting the start-up
    // mode (3, or 7 on `mda`), with the data area filled. Throws BootError when fonts are
    // missing.
    void boot();

    // Interrupt 10h with the register block of the call.
    void int10(Regs& r);
    // The BIOS teletype (10h/0Eh) for the DOS console: acts on CR, LF, BS and BEL, shows
    // every other byte as its glyph, scrolls at the bottom.
    void teletype(uint8_t ch);

    uint8_t mem_read(uint32_t linear) override;
    void mem_write(uint32_t linear, uint8_t value) override;

    // What the displays draw from, and nothing else of the adapter.
    const ScreenView& screen() const { return *this; }

    // Views.
    uint8_t mode() const override;
    bool graphics() const;                 // mode 13h, as the BIOS set it
    unsigned text_cols() const override;   // 80 (40 in mode 13h)
    unsigned text_rows() const override;   // 25
    unsigned char_height() const override; // scan lines of the text font in use
    // A text cell: in mode 13h the character the BIOS last wrote into that 8 x 8 cell (blank
    // once pixels are written over it or the screen is cleared), attribute 0.
    uint8_t cell_char(unsigned col, unsigned row) const override;
    uint8_t cell_attr(unsigned col, unsigned row) const override;
    unsigned cursor_col() const override;
    unsigned cursor_row() const override;
    std::string line_utf8(unsigned row) const; // code page 437 mapped, trailing blanks kept
    // The lines that hold text, each without its trailing blanks and ended by a newline: the
    // screen as it stays readable once the program has ended.
    std::string text_lines() const;
    // The byte of the mode 13h frame at y * 320 + x from the start of display memory, as
    // the BIOS reads a pixel (what is shown is `shown_pixel`).
    uint8_t pixel(unsigned x, unsigned y) const;
    void dac(unsigned n, uint8_t rgb[3]) const override; // 6-bit components
    // Bumps on every change that can alter what the display shows.
    uint64_t generation() const override { return generation_; }
    uint64_t row_generation(unsigned row) const override;

    // The rest of the screen view (screen_view.h).
    bool shows_graphics() const override;
    const uint8_t* glyph(uint8_t ch, uint8_t attr) const override;
    bool blink_enabled() const override;
    bool line_graphics() const override;
    uint8_t text_colour(unsigned c) const override;
    bool cursor_enabled() const override;
    unsigned cursor_start() const override;
    unsigned cursor_end() const override;
    unsigned pixels_wide() const override;
    unsigned pixels_high() const override;
    uint8_t shown_pixel(unsigned x, unsigned y) const override;
    unsigned start_address() const override;

    // The ROM fonts the BIOS loads glyphs from (what a redefined glyph is compared with).
    const Fonts& rom_fonts() const;

private:
    friend struct VideoChip;
    struct Impl;
    Machine& m_;
    std::unique_ptr<Vga> vga_;
    std::unique_ptr<Impl> impl_;
    uint64_t generation_ = 0;
    // What row_generation is made of: the generation of the last change every row shows
    // (`whole_`), the start address it was made at, and that of the last write into each
    // 32-byte span of the text planes.
    static constexpr unsigned kSpanShift = 5;
    uint64_t whole_ = 0;
    unsigned whole_start_ = 0;
    std::vector<uint64_t> span_;
};

// Code page 437 to Unicode, for every byte value (the glyphs of 00h-1Fh included).
char32_t cp437_to_unicode(uint8_t c);
void append_utf8(std::string& out, char32_t c);

} // namespace vpc
