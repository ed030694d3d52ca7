/*
 * Paints pictures in memory and hands them out by number. Three painters fill full-colour images
 * pixel by pixel through the shared helpers, and demo_picture passes those to make_picture with
 * the caller's framing. The test card skips that step: it writes palette indices and the palette
 * itself, so no quantizing can shift its colours. The numbers in demo_picture and the names in
 * demo_name must stay in the same order.
 */
#include "tools/host/demo_pictures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace host {

namespace {

constexpr int kSide = 400;
// Sixteen cells of 6 by 7 from (2, 4) cover columns 2 to 97 and rows 4 to 115, so the picture must
// be at least 98 wide and 116 high.
constexpr int kCellW = 6, kCellH = 7, kCardX = 2, kCardY = 4;

// Every byte starts at 255, so alpha is already opaque; put writes only the three colour bytes and
// relies on this.
RgbaImage blank(int w, int h) {
    RgbaImage image;
    image.width = w;
    image.height = h;
    image.rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    return image;
}

// Unchecked: x and y must lie inside the image. Adding 0.5 turns the truncating cast into
// rounding, so 0.5 becomes 128.
void put(RgbaImage& image, int x, int y, double r, double g, double b) {
    uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
    p[0] = static_cast<uint8_t>(std::clamp(r, 0.0, 1.0) * 255 + 0.5);
    p[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 1.0) * 255 + 0.5);
    p[2] = static_cast<uint8_t>(std::clamp(b, 0.0, 1.0) * 255 + 0.5);
}

// Hue 0..1 around the circle, saturation and value 0..1, to red, green and blue.
void hsv(double h, double s, double v, double& r, double& g, double& b) {
    // The hue must not be negative, since fmod keeps the sign. A hue of 1 wraps to 0, the same
    // red.
    const double k = std::fmod(h, 1.0) * 6;
    // Each channel is v lowered by a trapezoid shifted by n. For hue 0 with s and v at 1, n = 5
    // gives t = 5 and no drop (red 1), while n = 3 and n = 1 give the full drop (green and blue
    // 0).
    auto f = [&](double n) {
        const double t = std::fmod(n + k, 6.0);
        return v - v * s * std::max(0.0, std::min({t, 4 - t, 1.0}));
    };
    r = f(5);
    g = f(3);
    b = f(1);
}

} // namespace

RgbaImage demo_gradients() {
    // Bands from top to bottom: red, green, blue and grey ramps, then the hues.
    RgbaImage image = blank(kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
        // Five bands of 80 rows: row 79 gives 395 / 400 = 0, row 80 gives 1, row 399 gives 4.
        const int band = y * 5 / kSide;
        for (int x = 0; x < kSide; ++x) {
            // Divided by 399, not 400, so that the last column reaches full strength.
            const double t = x / (kSide - 1.0);
            double r = 0, g = 0, b = 0;
            switch (band) {
            case 0:
                r = t;
                break;
            case 1:
                g = t;
                break;
            case 2:
                b = t;
                break;
            case 3:
                r = g = b = t;
                break;
            default:
                hsv(t, 1, 1, r, g, b);
                break;
            }
            put(image, x, y, r, g, b);
        }
    }
    return image;
}

RgbaImage demo_colour_wheel() {
    RgbaImage image = blank(kSide, kSide);
    // The centre is 199.5, between the two middle pixels, so radius 1 falls on the centres of the
    // outermost pixels.
    const double c = (kSide - 1) / 2.0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double dx = x - c, dy = y - c;
            const double radius = std::hypot(dx, dy) / c;
            double r = 0, g = 0, b = 0;
            // Pixels outside the disc stay black.
            if (radius <= 1) {
                // atan2 gives -pi to pi, which this maps to 0 to 1 and so keeps hsv's hue from
                // going negative. Just right of the centre the hue is about 0.5, cyan.
                const double hue = std::atan2(dy, dx) / (2 * std::numbers::pi) + 0.5;
                hsv(hue, radius, 1, r, g, b);
            }
            put(image, x, y, r, g, b);
        }
    }
    return image;
}

RgbaImage demo_fractal() {
    // The Mandelbrot set with smooth colours outside it, drawn 5 wide to 6 high so that the
    // screen's tall pixels show it 100 × 100, undistorted.
    constexpr int kIterations = 200;
    const int w = kSide;
    const int h = kSide * 6 / 5;
    RgbaImage image = blank(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Both axes step 0.0075 a pixel (3.0 / 400 and 3.6 / 480); changing one range or side
            // alone would stretch the set.
            const std::complex<double> c(-2.15 + 3.0 * x / w, -1.8 + 3.6 * y / h);
            std::complex<double> z = 0;
            int n = 0;
            // norm is the squared magnitude, so the loop ends once |z| reaches 8. Going well past
            // the necessary 2 makes the smooth count below more even.
            while (n < kIterations && std::norm(z) < 64) {
                z = z * z + c;
                ++n;
            }
            double r = 0, g = 0, b = 0;
            if (n < kIterations) {
                // Half the log of the norm is log2 |z|, at least 3 here, so the outer logarithm is
                // defined. With |z| = 8 the result is n + 1 - 1.585. Hue goes round once in 40
                // steps and brightness is full from 12.
                const double smooth = n + 1 - std::log2(std::log2(std::norm(z)) / 2);
                hsv(0.6 + smooth / 40, 0.8, std::min(1.0, smooth / 12), r, g, b);
            }
            put(image, x, y, r, g, b);
        }
    }
    return image;
}

// Entry 37 is in column 5, row 2, so its cell starts at x = 2 + 30 = 32 and y = 4 + 14 = 18.
int test_card_cell_x(int n) {
    return kCardX + (n % 16) * kCellW;
}

int test_card_cell_y(int n) {
    return kCardY + (n / 16) * kCellH;
}

IndexedPicture demo_test_card() {
    IndexedPicture pic;
    pic.rows = kMaxRows;
    pic.pixels.assign(kMaxPixels, 0);
    // Cell 0 has the background's own index and so cannot be told from the margin.
    for (int n = 0; n < 256; ++n)
        for (int y = 0; y < kCellH; ++y)
            for (int x = 0; x < kCellW; ++x)
                pic.pixels[(test_card_cell_y(n) + y) * kPictureWidth + test_card_cell_x(n) + x] =
                    static_cast<uint8_t>(n);
    for (int n = 0; n < 16; ++n) {
        // The text colours: bit 0 blue, 1 green, 2 red, 3 bright; colour 6 is brown.
        const int hi = (n & 8) ? 21 : 0;
        // Levels run from 0 to 63: 42 for the colour bit plus 21 for bright. Colour 14 is 63, 63,
        // 21; colour 6 has its green halved to 21.
        const auto r = static_cast<uint8_t>(((n & 4) ? 42 : 0) + hi);
        const auto g = static_cast<uint8_t>(n == 6 ? 21 : ((n & 2) ? 42 : 0) + hi);
        const auto b = static_cast<uint8_t>(((n & 1) ? 42 : 0) + hi);
        pic.dac[n * 3] = r;
        pic.dac[n * 3 + 1] = g;
        pic.dac[n * 3 + 2] = b;
    }
    constexpr uint8_t kLevels[6] = {0, 13, 25, 38, 50, 63};
    // Red changes slowest and blue fastest: entry 100 has i = 84, digits 2, 2, 0, and so levels
    // 25, 25, 0.
    for (int n = 16; n < 232; ++n) {
        const int i = n - 16;
        pic.dac[n * 3] = kLevels[i / 36];
        pic.dac[n * 3 + 1] = kLevels[(i / 6) % 6];
        pic.dac[n * 3 + 2] = kLevels[i % 6];
    }
    // Adding 11, about half of 23, rounds to the nearest level: entry 232 is 0, 233 is 74 / 23 = 3
    // and 255 is 63.
    for (int n = 232; n < 256; ++n)
        pic.dac[n * 3] = pic.dac[n * 3 + 1] = pic.dac[n * 3 + 2] =
            static_cast<uint8_t>(((n - 232) * 63 + 11) / 23);
    return pic;
}

const char* demo_name(int n) {
    // The array has kDemoCount places: a name too many does not compile, a name too few leaves a
    // null pointer.
    static const char* const kNames[kDemoCount] = {"gradients", "colour wheel", "fractal",
                                                   "test card"};
    return n >= 0 && n < kDemoCount ? kNames[n] : "?";
}

// Any number other than 0 to 2, even one out of range, gives the test card, which ignores the
// framing.
IndexedPicture demo_picture(int n, Framing framing) {
    switch (n) {
    case 0:
        return make_picture(demo_gradients(), framing);
    case 1:
        return make_picture(demo_colour_wheel(), framing);
    case 2:
        return make_picture(demo_fractal(), framing);
    default:
        return demo_test_card();
    }
}

} // namespace host
