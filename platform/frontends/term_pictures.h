// Mode 13h as pixels in a terminal that can show them: a picture as a sixel image (DEC's
// graphics in a device control string) or as an image of the kitty graphics protocol (in an
// application program command), each pixel of the adapter a square of `k` x `k` pixels.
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

// Appends the picture as one sixel image at the cursor: raster attributes for square pixels,
// a colour register (in percent, as sixel colours are given) for each colour used.
void append_sixel(std::string& out, const IndexedPicture& p, unsigned k);

// Appends the picture as the kitty image `id` (replacing an earlier one with that id), shown
// at the cursor without moving it: 24-bit RGB, compressed, in chunks.
void append_kitty(std::string& out, const IndexedPicture& p, unsigned k, unsigned id);
// Removes the kitty image `id` and its placements.
void append_kitty_delete(std::string& out, unsigned id);

} // namespace vpc
