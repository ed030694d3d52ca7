// The way a camera held its picture: the orientation tag a JPEG carries in its Exif segment
// (APP1) or a PNG in its eXIf chunk, and the turn that shows the picture upright.
#pragma once
#include <cstdint>
#include <span>

#include "tools/host/picture.h"

namespace host {

// The orientation values of the tag: where the stored picture's first row and first column
// belong when it is shown. 1 is upright, 2 to 4 mirror or turn it half round, 5 to 8 swap
// its width and height.
enum class Orientation : uint8_t {
    Upright = 1,
    MirroredLeftRight = 2,
    UpsideDown = 3,
    MirroredTopBottom = 4,
    Transposed = 5,      // mirrored left to right, then turned a quarter anticlockwise
    TurnedClockwise = 6, // shown turned a quarter clockwise
    Transversed = 7,     // mirrored left to right, then turned a quarter clockwise
    TurnedAnticlockwise = 8,
};

// Whether the picture's width and height trade places when it is turned.
inline bool swaps_sides(Orientation o) {
    return static_cast<int>(o) >= 5;
}

// The orientation in TIFF data (the body of an Exif segment after its "Exif\0\0" head, or of
// an eXIf chunk): the tag 0112h in the first directory, in either byte order. Upright where
// the data holds none or a value out of range; offsets and counts are checked against the
// data, so that no hostile directory reads past it.
Orientation tiff_orientation(std::span<const uint8_t> tiff);

// The orientation of a JPEG or PNG file, from its first Exif segment or eXIf chunk; Upright
// for other files and those without one.
Orientation image_orientation(std::span<const uint8_t> file);

// The picture as it is to be shown.
RgbaImage turn_upright(RgbaImage image, Orientation o);

} // namespace host
