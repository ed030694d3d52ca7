#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/host/picture.h"

namespace host {

namespace {

// a / b rounded to the nearest integer, for positive numbers.
long long round_div(long long a, long long b) {
    return (2 * a + b) / (2 * b);
}

double srgb_to_linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double linear_to_srgb(double c) {
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// A region of `src` resized in linear light; alpha weights the colours as it should.
RgbaImage resize_region(const RgbaImage& src, int y0, int rows_in, int out_w, int out_h) {
    RgbaImage out;
    out.width = out_w;
    out.height = out_h;
    out.rgba.resize(static_cast<size_t>(out_w) * out_h * 4);
    const uint8_t* first = src.rgba.data() + static_cast<size_t>(y0) * src.width * 4;
    stbir_resize_uint8_srgb(first, src.width, rows_in, src.width * 4, out.rgba.data(), out_w, out_h,
                            out_w * 4, 4, 3, 0);
    return out;
}

// Lays the image on black, so that what is transparent shows as the screen's dark.
void flatten_on_black(RgbaImage& image) {
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const uint8_t a = image.rgba[i + 3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            const double lin = srgb_to_linear(image.rgba[i + c] / 255.0) * (a / 255.0);
            image.rgba[i + c] = static_cast<uint8_t>(std::lround(linear_to_srgb(lin) * 255));
        }
        image.rgba[i + 3] = 255;
    }
}

} // namespace

int natural_rows(int width, int height) {
    const long long rows =
        round_div(static_cast<long long>(kPictureWidth) * height * kPixelAspectDen,
                  static_cast<long long>(width) * kPixelAspectNum);
    return static_cast<int>(std::max(1LL, rows));
}

RgbaImage fit_to_window(const RgbaImage& image, Framing framing) {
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
        const int x0 = (kPictureWidth - inner_w) / 2;
        for (int y = 0; y < kMaxRows; ++y) {
            std::memcpy(&fitted.rgba[(static_cast<size_t>(y) * kPictureWidth + x0) * 4],
                        &inner.rgba[static_cast<size_t>(y) * inner_w * 4],
                        static_cast<size_t>(inner_w) * 4);
        }
    }
    flatten_on_black(fitted);
    return fitted;
}

IndexedPicture make_picture(const RgbaImage& image, Framing framing) {
    return quantize(fit_to_window(image, framing));
}

} // namespace host
