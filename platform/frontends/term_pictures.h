// Mode 13h as pixels in a terminal that can show them: a picture as a sixel image (DEC's
// graphics in a device control string) or as an image of the kitty graphics protocol (in an
// application program command), drawn at `w` x `h` terminal pixels (each of the adapter's
// pixels a block of them, the nearest to where it falls).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vpc {

// An 8-bit indexed picture: `index` (w x h) into `palette` (0xRRGGBB each).
struct IndexedPicture {
    unsigned w = 0, h = 0;
    std::vector<uint8_t> index;
    uint32_t palette[256] = {};
};

// Appends the picture as one sixel image of `w` x `h` pixels at the cursor: raster
// attributes for square pixels, a colour register (in percent, as sixel colours are given)
// for each colour used. Register 0, which some terminals paint where a band runs past the
// picture, is left to black unless the picture uses all 256 colours (then its darkest).
void append_sixel(std::string& out, const IndexedPicture& p, unsigned w, unsigned h);

// Appends the picture as the kitty image `id` of `w` x `h` pixels (replacing an earlier one
// with that id), shown at the cursor without moving it: 24-bit RGB, compressed, in chunks.
void append_kitty(std::string& out, const IndexedPicture& p, unsigned w, unsigned h, unsigned id);
// Removes the kitty image `id` and its placements.
void append_kitty_delete(std::string& out, unsigned id);

} // namespace vpc
