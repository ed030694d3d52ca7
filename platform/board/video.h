// The video adapter and its BIOS: the VGA chip behind the ports and the A000h-BFFFFh window,
// the interrupt 10h services, and the views the monitor, the frontends and the end of a
// program take of the screen.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/config.h"
#include "platform/board/cpu.h"
#include "platform/board/memory_bus.h"

namespace vpc {

class Machine;
class Vga;
struct Fonts;

class Video final : public MemoryDevice {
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

    // Views.
    uint8_t mode() const;
    bool graphics() const;        // mode 13h
    unsigned text_cols() const;   // 80 (40 in mode 13h)
    unsigned text_rows() const;   // 25
    unsigned char_height() const; // scan lines of the text font in use
    // A text cell: in mode 13h the character the BIOS last wrote into that 8 x 8 cell (blank
    // once pixels are written over it or the screen is cleared), attribute 0.
    uint8_t cell_char(unsigned col, unsigned row) const;
    uint8_t cell_attr(unsigned col, unsigned row) const;
    unsigned cursor_col() const;
    unsigned cursor_row() const;
    std::string line_utf8(unsigned row) const; // code page 437 mapped, trailing blanks kept
    // The lines that hold text, each without its trailing blanks and ended by a newline: the
    // screen as it stays readable once the program has ended.
    std::string text_lines() const;
    uint8_t pixel(unsigned x, unsigned y) const; // mode 13h
    void dac(unsigned n, uint8_t rgb[3]) const;  // 6-bit components
    // What the display shows now as RGB (8 bits per component), for screendumps and
    // frontends: width x height pixels, row after row.
    void render(std::vector<uint8_t>& rgb, unsigned& width, unsigned& height) const;
    bool screendump(const std::string& path, std::string& error) const;
    // Bumps on every change that can alter what the display shows.
    uint64_t generation() const { return generation_; }

    Vga& chip() { return *vga_; }
    const Vga& chip() const { return *vga_; }
    // The ROM fonts the BIOS loads glyphs from (what a redefined glyph is compared with).
    const Fonts& rom_fonts() const;

private:
    struct Impl;
    Machine& m_;
    std::unique_ptr<Vga> vga_;
    std::unique_ptr<Impl> impl_;
    uint64_t generation_ = 0;
};

// Code page 437 to Unicode, for every byte value (the glyphs of 00h-1Fh included).
char32_t cp437_to_unicode(uint8_t c);
void append_utf8(std::string& out, char32_t c);

} // namespace vpc
