#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/host/linear_light.h"
#include "tools/host/picture.h"

namespace host {

namespace {

// a / b rounded to the nearest integer, for positive numbers.
long long round_div(long long a, long long b) {
    return (2 * a + b) / (2 * b);
}

// Rows y0 .. y0 + rows_in of `src` in linear light, laid on black (each colour weighted by
// its alpha, so that what is transparent shows as the screen's dark), and reduced by `f` in
// each direction by averaging blocks of f × f pixels (the last ones smaller). The resampler
// that follows then reads a few times the pixels it makes, not millions.
std::vector<float> linear_blocks(const RgbaImage& src, int y0, int rows_in, int f, int& w_out,
                                 int& h_out) {
    const std::array<float, 256>& lin = linear_table();
    w_out = (src.width + f - 1) / f;
    h_out = (rows_in + f - 1) / f;
    std::vector<float> out(static_cast<size_t>(w_out) * h_out * 3, 0.0f);
    std::vector<float> row(static_cast<size_t>(w_out) * 3);
    for (int by = 0; by < h_out; ++by) {
        std::fill(row.begin(), row.end(), 0.0f);
        const int ya = y0 + by * f;
        const int yb = std::min(y0 + rows_in, ya + f);
        for (int y = ya; y < yb; ++y) {
            const uint8_t* p = src.rgba.data() + static_cast<size_t>(y) * src.width * 4;
            for (int bx = 0; bx < w_out; ++bx) {
                const int cols = std::min(src.width - bx * f, f);
                float r = 0, g = 0, b = 0;
                for (int k = 0; k < cols; ++k, p += 4) {
                    if (p[3] == 255) {
                        r += lin[p[0]];
                        g += lin[p[1]];
                        b += lin[p[2]];
                    } else {
                        const float a = p[3] * (1.0f / 255);
                        r += lin[p[0]] * a;
                        g += lin[p[1]] * a;
                        b += lin[p[2]] * a;
                    }
                }
                float* o = &row[static_cast<size_t>(bx) * 3];
                o[0] += r;
                o[1] += g;
                o[2] += b;
            }
        }
        for (int bx = 0; bx < w_out; ++bx) {
            const int cols = std::min(src.width, (bx + 1) * f) - bx * f;
            const float n = static_cast<float>(cols * (yb - ya));
            for (int c = 0; c < 3; ++c)
                out[(static_cast<size_t>(by) * w_out + bx) * 3 + c] =
                    row[static_cast<size_t>(bx) * 3 + c] / n;
        }
    }
    return out;
}

// A region of `src` resized in linear light to `out_w` × `out_h`, opaque. The box filter makes
// each output pixel the mean of the light that falls on it: a sharper filter's overshoot
// around edges and fine detail costs more in 256 colours than the sharpness is worth.
RgbaImage resize_region(const RgbaImage& src, int y0, int rows_in, int out_w, int out_h) {
    // Blocks small enough that at least four of them fall to each output pixel either way.
    constexpr int kOversample = 4;
    const int f =
        std::max(1, std::min(src.width / (out_w * kOversample), rows_in / (out_h * kOversample)));
    int bw = 0, bh = 0;
    const std::vector<float> blocks = linear_blocks(src, y0, rows_in, f, bw, bh);
    std::vector<float> lin(static_cast<size_t>(out_w) * out_h * 3);
    stbir_resize_float_generic(blocks.data(), bw, bh, 0, lin.data(), out_w, out_h, 0, 3,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    RgbaImage out;
    out.width = out_w;
    out.height = out_h;
    out.rgba.assign(static_cast<size_t>(out_w) * out_h * 4, 255);
    for (size_t i = 0, o = 0; i < lin.size(); i += 3, o += 4)
        for (int c = 0; c < 3; ++c) {
            const double v = std::clamp(static_cast<double>(lin[i + c]), 0.0, 1.0);
            out.rgba[o + c] = static_cast<uint8_t>(std::lround(linear_to_srgb(v) * 255));
        }
    return out;
}

} // namespace

int natural_rows(int width, int height) {
    const long long rows =
        round_div(static_cast<long long>(kPictureWidth) * height * kPixelAspectDen,
                  static_cast<long long>(width) * kPixelAspectNum);
    return static_cast<int>(std::max(1LL, rows));
}

RgbaImage fit_to_window(const RgbaImage& image, Framing framing) {
    // The decoder refuses such images; an empty one here would divide by zero below.
    if (image.width <= 0 || image.height <= 0)
        throw std::invalid_argument("the image has no pixels (" + std::to_string(image.width) +
                                    " x " + std::to_string(image.height) + ")");
    const int rows = natural_rows(image.width, image.height);
    RgbaImage fitted;
    if (rows <= kMaxRows) {
        fitted = resize_region(image, 0, image.height, kPictureWidth, rows);
    } else if (framing == Framing::Crop) {
        // The middle band of the image that fills 100 × 120 on the screen.
        const long long band = std::clamp<long long>(
            round_div(static_cast<long long>(image.width) * kMaxRows * kPixelAspectNum,
                      static_cast<long long>(kPictureWidth) * kPixelAspectDen),
            1, image.height);
        const int y0 = static_cast<int>((image.height - band) / 2);
        fitted = resize_region(image, y0, static_cast<int>(band), kPictureWidth, kMaxRows);
    } else {
        // The whole image, 120 rows high and narrower than the window, between black bars.
        const int inner_w = static_cast<int>(std::clamp<long long>(
            round_div(static_cast<long long>(kMaxRows) * image.width * kPixelAspectNum,
                      static_cast<long long>(image.height) * kPixelAspectDen),
            1, kPictureWidth));
        const RgbaImage inner = resize_region(image, 0, image.height, inner_w, kMaxRows);
        fitted.width = kPictureWidth;
        fitted.height = kMaxRows;
        fitted.rgba.assign(static_cast<size_t>(kPictureWidth) * kMaxRows * 4, 0);
        for (size_t i = 3; i < fitted.rgba.size(); i += 4)
            fitted.rgba[i] = 255; // the bars are opaque black
        const int x0 = (kPictureWidth - inner_w) / 2;
        for (int y = 0; y < kMaxRows; ++y) {
            std::memcpy(&fitted.rgba[(static_cast<size_t>(y) * kPictureWidth + x0) * 4],
                        &inner.rgba[static_cast<size_t>(y) * inner_w * 4],
                        static_cast<size_t>(inner_w) * 4);
        }
    }
    return fitted;
}

IndexedPicture make_picture(const RgbaImage& image, Framing framing) {
    return quantize(fit_to_window(image, framing));
}

} // namespace host
