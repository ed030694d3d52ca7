// The ROM fonts of the video BIOS, read once at boot from the PC Screen Font files of the
// host's console fonts and kept in code page 437 order.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vpc {

// One PC Screen Font (version 1 or 2) as read from its file.
struct PsfFont {
    unsigned width = 8;
    unsigned height = 0;
    unsigned count = 0;
    unsigned bytes_per_glyph = 0;
    std::vector<uint8_t> glyphs;
    // (Unicode value, glyph index) from the font's Unicode table, in table order.
    std::vector<std::pair<char32_t, unsigned>> unicode;

    // The glyph that shows `u`, or -1 when the table has none.
    int find(char32_t u) const;
};

// Parses the decompressed bytes of a font file; `name` goes into error messages. Throws
// BootError when the data is not a PSF font of 8-pixel-wide glyphs.
PsfFont parse_psf(const std::vector<uint8_t>& data, const std::string& name);

struct Fonts {
    std::array<uint8_t, 256 * 8> f8{};
    std::array<uint8_t, 256 * 14> f14{};
    std::array<uint8_t, 256 * 16> f16{};

    // The glyph of `c` in the font of `height` scan lines (8, 14 or 16), one byte per line.
    const uint8_t* glyph(unsigned height, uint8_t c) const {
        if (height == 8) return &f8[c * 8u];
        if (height == 14) return &f14[c * 14u];
        return &f16[c * 16u];
    }

    // Reads the three fonts from `dir`. Throws BootError naming the missing file.
    static Fonts load(const std::string& dir);
};

} // namespace vpc
