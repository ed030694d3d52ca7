// sRGB values in linear light and back: pictures are averaged in light, not in values.
#pragma once
#include <array>

namespace host {

// Each 8-bit sRGB value in linear light, 0 to 1.
const std::array<float, 256>& linear_table();

// A linear-light value, 0 to 1, as sRGB, 0 to 1.
double linear_to_srgb(double c);

} // namespace host
