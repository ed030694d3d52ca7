// How different two colours look: sRGB and linear light in CIELAB (D65 white), and the
// CIEDE2000 colour difference between two CIELAB colours.
#pragma once

namespace quality {

struct Lab {
    double L = 0, a = 0, b = 0;
};

// Linear-light RGB (sRGB primaries, 0 to 1) in CIELAB.
Lab linear_to_lab(double r, double g, double b);
// 8-bit sRGB in CIELAB.
Lab srgb_to_lab(int r, int g, int b);
// An 8-bit sRGB value in linear light, 0 to 1.
double srgb_to_linear(int v);

// ΔE00: about 1 where a careful eye first tells two colours apart.
double ciede2000(const Lab& x, const Lab& y);

} // namespace quality
