// Pictures as the tests compare them: a PNG file (a screendump, a screenshot) read into RGB
// pixels, row by row from the top.
#pragma once
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// False when the file is missing or not a PNG.
inline bool read_png(const std::string& path, std::vector<Rgb>& px, unsigned& w, unsigned& h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    w = img.width;
    h = img.height;
    px.resize(static_cast<size_t>(w) * h);
    return png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) != 0;
}

} // namespace e2e
