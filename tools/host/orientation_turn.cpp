/*
 * Rearranges the pixels of a decoded image so that it reads upright. The output is walked in its
 * own row order, and each pixel is fetched from the place in the stored image that the orientation
 * gives, so every output pixel is written exactly once. An image that is already upright is handed
 * back unchanged.
 */
#include <cstring>

#include "tools/host/orientation.h"

namespace host {

RgbaImage turn_upright(RgbaImage image, Orientation o) {
    if (o == Orientation::Upright) return image;
    const int w = image.width, h = image.height;
    RgbaImage out;
    out.width = swaps_sides(o) ? h : w;
    out.height = swaps_sides(o) ? w : h;
    out.rgba.resize(image.rgba.size());
    // For each pixel shown, the stored pixel it comes from.
    for (int y = 0; y < out.height; ++y) {
        uint8_t* dst = &out.rgba[static_cast<size_t>(y) * out.width * 4];
        for (int x = 0; x < out.width; ++x, dst += 4) {
            int sx = x, sy = y;
            switch (o) {
            case Orientation::Upright:
                break;
            case Orientation::MirroredLeftRight:
                sx = w - 1 - x;
                break;
            case Orientation::UpsideDown:
                sx = w - 1 - x, sy = h - 1 - y;
                break;
            case Orientation::MirroredTopBottom:
                sy = h - 1 - y;
                break;
            case Orientation::Transposed:
                sx = y, sy = x;
                break;
            case Orientation::TurnedClockwise:
                // A stored image 3 wide and 2 high comes out 2 by 3: output (0, 0) reads stored
                // (0, 1), the bottom left corner.
                sx = y, sy = h - 1 - x;
                break;
            case Orientation::Transversed:
                sx = w - 1 - y, sy = h - 1 - x;
                break;
            case Orientation::TurnedAnticlockwise:
                sx = w - 1 - y, sy = x;
                break;
            }
            std::memcpy(dst, &image.rgba[(static_cast<size_t>(sy) * w + sx) * 4], 4);
        }
    }
    return out;
}

} // namespace host
