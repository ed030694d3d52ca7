/*
 * Measures how far apart two colours look, as a CIEDE2000 distance between Lab values. 8-bit sRGB
 * channels are first made linear, then taken through XYZ to Lab; callers that already hold linear
 * light can enter at that second step. The functions share no state, so they can be called in any
 * order.
 */
#include "colour_difference.h"

#include <cmath>
#include <numbers>

namespace quality {

namespace {

constexpr double kDeg = std::numbers::pi / 180;

// Cube root with a straight line near zero, where the root's slope would grow without bound. The
// two meet at t = (6/29)^3, both giving 6/29.
double lab_f(double t) {
    constexpr double d = 6.0 / 29;
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29;
}

// A hue angle in degrees, 0 to 360; 0 for a grey.
double hue(double b, double a) {
    if (a == 0 && b == 0) return 0;
    const double h = std::atan2(b, a) / kDeg;
    return h < 0 ? h + 360 : h;
}

double pow7(double x) {
    const double x2 = x * x;
    return x2 * x2 * x2 * x;
}

} // namespace

double srgb_to_linear(int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Lab linear_to_lab(double r, double g, double b) {
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    // The divisors are the sums of the x and z rows, so r = g = b = 1 gives L = 100 and a and b
    // near 0.
    const double fx = lab_f(x / 0.95047), fy = lab_f(y), fz = lab_f(z / 1.08883);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

Lab srgb_to_lab(int r, int g, int b) {
    return linear_to_lab(srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b));
}

double ciede2000(const Lab& x, const Lab& y) {
    constexpr double k25_7 = 6103515625.0; // 25^7
    const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b);
    const double c_mean7 = pow7((c1 + c2) / 2);
    // The a axis stretched where colours are greyish, which brings the formula's hues in line
    // with what people see near grey.
    const double g = 0.5 * (1 - std::sqrt(c_mean7 / (c_mean7 + k25_7)));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double cp1 = std::hypot(a1, x.b), cp2 = std::hypot(a2, y.b);
    const double h1 = hue(x.b, a1), h2 = hue(y.b, a2);

    const double dl = y.L - x.L;
    const double dc = cp2 - cp1;
    double dh = 0;
    // A grey has no hue, so the hue difference stays 0. Otherwise the shorter way round counts:
    // 350 to 10 gives -340, then 20.
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180)
            dh -= 360;
        else if (dh < -180)
            dh += 360;
    }
    const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(dh / 2 * kDeg);

    const double l_mean = (x.L + y.L) / 2;
    const double cp_mean = (cp1 + cp2) / 2;
    // With one grey, whose hue is 0, the sum is simply the other colour's hue.
    double h_mean = h1 + h2;
    if (cp1 * cp2 != 0) {
        // Hues 350 and 10 must average to 0, not 180: they lie 340 apart and sum to 360, so the
        // last branch applies.
        if (std::fabs(h1 - h2) <= 180)
            h_mean = (h1 + h2) / 2;
        else if (h1 + h2 < 360)
            h_mean = (h1 + h2 + 360) / 2;
        else
            h_mean = (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos((h_mean - 30) * kDeg) +
                     0.24 * std::cos(2 * h_mean * kDeg) + 0.32 * std::cos((3 * h_mean + 6) * kDeg) -
                     0.20 * std::cos((4 * h_mean - 63) * kDeg);
    const double d_theta = 30 * std::exp(-std::pow((h_mean - 275) / 25, 2));
    const double cp_mean7 = pow7(cp_mean);
    const double rc = 2 * std::sqrt(cp_mean7 / (cp_mean7 + k25_7));
    const double l50 = (l_mean - 50) * (l_mean - 50);
    const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
    const double sc = 1 + 0.045 * cp_mean;
    const double sh = 1 + 0.015 * cp_mean * t;
    // Couples chroma and hue differences, strongest at mean hue 275 and fading quickly on both
    // sides.
    const double rt = -std::sin(2 * d_theta * kDeg) * rc;
    const double vl = dl / sl, vc = dc / sc, vh = dH / sh;
    return std::sqrt(vl * vl + vc * vc + vh * vh + rt * vc * vh);
}

} // namespace quality
