// A fitted picture mapped onto a palette of DAC colours, pixel by pixel.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "tools/host/picture.h"

namespace host {

// Each pixel of `fitted` as the entry of the first `used` entries of `dac` (6-bit red, green,
// blue) that looks nearest to it: nearest in CIELAB to the pixel's colour plus `carry` times
// the error still owed by the pixels before it (error diffusion in linear light, in a
// serpentine order). With `carry` 0 every pixel is simply its nearest colour.
std::vector<uint8_t> remap(const RgbaImage& fitted, const std::array<uint8_t, 768>& dac, int used,
                           float carry);

} // namespace host
