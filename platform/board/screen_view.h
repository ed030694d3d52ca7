// What a display draws, as the adapter shows it now: the text cells from the CRT
// controller's start address, their attributes and glyphs, the colours, the cursor, the
// pixels of mode 13h. Read-only: looking changes nothing on the machine, no register, no
// latch, no flip-flop. Every display (the window, the terminal, the monitor's screendump)
// draws from this view and from nothing else of the adapter.
#pragma once
#include <cstdint>

namespace vpc {

class ScreenView {
public:
    // The mode the BIOS set last, and whether the attribute controller shows pixels (mode
    // 13h) rather than text.
    virtual uint8_t mode() const = 0;
    virtual bool shows_graphics() const = 0;

    // ---- text -------------------------------------------------------------------------------
    virtual unsigned text_cols() const = 0;   // 80 (40 in mode 13h and the 40-column modes)
    virtual unsigned text_rows() const = 0;   // 25
    virtual unsigned char_height() const = 0; // scan lines of the text font in use
    // A text cell, counted from the CRTC start address; in mode 13h the character the BIOS
    // last wrote into that 8 x 8 cell (blank once pixels are written over it), attribute 0.
    virtual uint8_t cell_char(unsigned col, unsigned row) const = 0;
    virtual uint8_t cell_attr(unsigned col, unsigned row) const = 0;
    // The glyph a cell shows: 32 bytes of the font plane, one a scan line, from the font
    // block the character map select register names for the attribute.
    virtual const uint8_t* glyph(uint8_t ch, uint8_t attr) const = 0;
    // Attribute bit 7 blinks the character (else it is background intensity).
    virtual bool blink_enabled() const = 0;
    // The ninth dot of C0h-DFh repeats the eighth (the line-drawing characters).
    virtual bool line_graphics() const = 0;
    // The DAC register a 4-bit text colour shows: palette register, colour select, pel mask.
    virtual uint8_t text_colour(unsigned c) const = 0;

    // ---- the cursor ------------------------------------------------------------------------
    virtual unsigned cursor_col() const = 0; // of the active page, as the BIOS keeps it
    virtual unsigned cursor_row() const = 0;
    virtual bool cursor_enabled() const = 0;   // the CRTC's cursor-off bit clear
    virtual unsigned cursor_start() const = 0; // first and last scan line of the cursor
    virtual unsigned cursor_end() const = 0;

    // ---- pixels and colours ------------------------------------------------------------------
    // Mode 13h as the CRT controller scans it out: width x height pixels from the start
    // address on, each the DAC register it shows (the pel mask applied).
    virtual unsigned pixels_wide() const = 0;
    virtual unsigned pixels_high() const = 0;
    virtual uint8_t shown_pixel(unsigned x, unsigned y) const = 0;
    // A DAC register's 6-bit components.
    virtual void dac(unsigned n, uint8_t rgb[3]) const = 0;
    // Where the CRT controller starts the picture (words in text, dwords in mode 13h).
    virtual unsigned start_address() const = 0;
    // Bumps on every change that can alter what the display shows.
    virtual uint64_t generation() const = 0;
    // The generation of the last change to what text row `row` shows: to its cells, or to
    // what every row depends on (the mode, the start address, the fonts, the colours). A
    // display that drew at generation g need only look again at the rows above g. A view
    // that cannot tell rows apart answers the generation itself.
    virtual uint64_t row_generation(unsigned row) const {
        (void)row;
        return generation();
    }

protected:
    ~ScreenView() = default;
};

} // namespace vpc
