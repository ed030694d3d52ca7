// The colours a text terminal can show, and how the adapter's colours are brought to them:
// as they are where the terminal takes 24-bit colour, otherwise to the nearest of the
// terminal's palette as the eye sees it (distances in the Oklab space), with an ordered
// dither between two palette colours where one alone would band a smooth picture.
#pragma once
#include <cstdint>
#include <string>

namespace vpc {

enum class TermColours { Truecolour, Xterm256, Ansi16 };

// What the terminal can do by its environment: COLORTERM=truecolor or 24bit, a TERM naming
// 24-bit colour ("-direct"), then 256 colours for any TERM that names 256 colours or an
// xterm-like terminal (xterm, screen, tmux, rxvt, vte, ...); the 16 ANSI colours only for a
// terminal known to have no more (the Linux console, vt100-like, dumb) or with TERM unset.
TermColours term_colours_from_environment();
TermColours term_colours_for(const char* term, const char* colorterm);

// Appends the SGR parameters (";38;2;r;g;b" and the like, each with its leading ';') that
// select `rgb` (0xRRGGBB) as foreground or background in `mode`.
void append_sgr_colour(std::string& out, bool foreground, uint32_t rgb, TermColours mode);
// The nearest of the xterm 256-colour cube and grey ramp (16-255) to `rgb`, as seen.
unsigned nearest_xterm256(uint32_t rgb);
// The nearest of the 16 ANSI colours (0-15, ANSI order) as a CGA display shows them.
unsigned nearest_ansi16(uint32_t rgb);
// The colour (0xRRGGBB) of xterm palette entry 16-255.
uint32_t xterm256_rgb(unsigned index);

// A picture's colour at pixel (x, y) as the terminal in `mode` will show it: the colour
// itself where the terminal takes 24-bit colour, else one of the two palette colours that
// mix to it best, chosen by a 4 x 4 ordered dither so that an area of one colour shows their
// mix. The result is a colour of the terminal's palette, which `append_sgr_colour` then
// selects exactly. Results are cached by colour; the cache is bounded.
class TermDither {
public:
    explicit TermDither(TermColours mode) : mode_(mode) {}
    uint32_t shown(uint32_t rgb, unsigned x, unsigned y);

private:
    struct Entry {
        uint32_t rgb = 0xFFFFFFFFu; // the colour this entry is for; an impossible one when free
        uint32_t near = 0, far = 0; // the palette colours, 0xRRGGBB
        uint8_t share = 0;          // of 16: how many pixels of a 4 x 4 tile show `far`
    };
    Entry& lookup(uint32_t rgb);

    TermColours mode_;
    static constexpr unsigned kSlots = 4096;
    Entry cache_[kSlots];
};

} // namespace vpc
