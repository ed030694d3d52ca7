// Image files for the host's tests, written in the formats people have: PNG, JPEG, BMP, TGA
// and PPM through the image writer, GIF (with several frames) and very large PNGs by hand.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// An RGB image of `w` × `h` whose pixel (x, y) is `colour(x, y)`.
struct RgbImage {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};
template <typename F> RgbImage make_image(int w, int h, F colour) {
    RgbImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = colour(x, y);
            const size_t i = (static_cast<size_t>(y) * w + x) * 3;
            img.rgb[i] = c.r;
            img.rgb[i + 1] = c.g;
            img.rgb[i + 2] = c.b;
        }
    return img;
}

// By the file name's ending: .png, .jpg, .bmp, .tga or .ppm. False when it cannot be written.
bool write_image(const std::string& path, const RgbImage& img);

// A GIF of several frames of one colour each, the first shown first.
bool write_gif(const std::string& path, int w, int h, const std::vector<Rgb>& frames);

// A grey PNG of any size, written row by row (it needs no memory for its pixels).
bool write_grey_png(const std::string& path, int w, int h, uint8_t grey);

// Files that claim to be pictures and are not, as a host may be given them.
// A BMP of 24-bit pixels whose header gives `w` × `h` (either may be zero), with one row of
// pixel data after it.
bool write_bmp_header(const std::string& path, int w, int h);
// A file of `size` bytes, most of it a hole, that begins with `head`.
bool write_sparse_file(const std::string& path, const std::string& head, uint64_t size);
// A FIFO nobody writes to.
bool make_fifo(const std::string& path);

// Reads a PNG (or any format the decoder knows) back as RGB; empty when it cannot.
RgbImage read_image(const std::string& path);

std::string file_bytes(const std::string& path);

} // namespace testing_support
