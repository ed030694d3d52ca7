// Pictures on their way to the terminal: a decoded image, the same fitted to the terminal's
// 100-pixel-wide window, and the 256-colour picture that a record carries.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host {

constexpr int kPictureWidth = 100; // the terminal's rows are 100 pixels
constexpr int kMaxRows = 120;      // its picture buffer holds 12,000 bytes
constexpr int kMaxPixels = kPictureWidth * kMaxRows;

// Mode 13h shows 320 × 200 pixels on a 4:3 screen: a pixel is 1.2 times as tall as it is
// wide, as a ratio of small integers.
constexpr int kPixelAspectNum = 6;
constexpr int kPixelAspectDen = 5;

// Images larger than this are refused before decoding; their pixels alone would take more
// than a gigabyte of memory.
constexpr long long kMaxSourcePixels = 64LL * 1000 * 1000;

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // width × height × 4, sRGB, straight alpha
};

// A picture as the terminal shows it: 100-pixel rows of palette indexes and 256 DAC colours.
struct IndexedPicture {
    int rows = 0;
    std::array<uint8_t, 768> dac{}; // red, green, blue of each entry, 0 to 63
    std::vector<uint8_t> pixels;    // rows × 100 palette indexes
};

// Too tall a picture is either shrunk to fit between dark side bars or cut to fill the window.
enum class Framing { Fit, Crop };

// Decodes PNG, JPEG, GIF (its first frame), BMP, TGA, PNM and the other formats the decoder
// knows. On failure the result is empty and `error` says why.
std::optional<RgbaImage> decode_image(std::span<const uint8_t> bytes, std::string& error);
std::optional<RgbaImage> load_image_file(const std::string& path, std::string& error);

// The number of 100-pixel rows that show an image of this size undistorted on the terminal's
// screen, before any limit.
int natural_rows(int width, int height);

// Resizes (in linear light) to 100 pixels wide with the screen's tall pixels allowed for, at
// most 120 rows, and lays transparent parts on black.
RgbaImage fit_to_window(const RgbaImage& image, Framing framing);

// Reduces a fitted image to 256 colours of the DAC's 6-bit precision, with dithering. The
// darkest colour is placed at entry 7, the colour that surrounds a picture on the screen, and
// the brightest at entry 0, behind the terminal's status text.
IndexedPicture quantize(const RgbaImage& fitted);

// All of the above.
IndexedPicture make_picture(const RgbaImage& image, Framing framing);

// The 8-bit value a VGA shows for a 6-bit DAC value.
inline uint8_t dac_to_8bit(uint8_t v6) {
    return static_cast<uint8_t>((v6 << 2) | (v6 >> 4));
}

} // namespace host
