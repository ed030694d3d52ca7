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

// Images with more pixels than this are refused from their header, before they are decoded:
// the largest pictures people have are well under it, and a decoder that takes one whole
// needs four bytes a pixel.
constexpr long long kMaxSourcePixels = 50LL * 1000 * 1000;
// Files larger than this are not read: no picture of the size above needs more.
constexpr uint64_t kMaxFileBytes = 256ULL << 20;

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
// knows. On failure the result is empty and `error` says why. A large image comes out
// reduced by a whole factor (averaged in linear light and laid on black) to what the window
// still needs several times over, and a PNG is reduced while it is decoded, a few rows at a
// time, so that its full size is never in memory. A JPEG or PNG whose Exif orientation tag
// says the camera was held turned, or that the picture is mirrored, comes out upright.
std::optional<RgbaImage> decode_image(std::span<const uint8_t> bytes, std::string& error);
// The same from a file, which must be a regular file of at most kMaxFileBytes; it is opened
// without blocking, so that a FIFO or a device named as a picture is refused at once.
std::optional<RgbaImage> load_image_file(const std::string& path, std::string& error);
// Whether the file can be a picture, from its kind, its size and its header alone (the
// header's dimensions against kMaxSourcePixels and zero); false with `error` saying why.
bool check_image_file(const std::string& path, std::string& error);
// The dimensions of an image the host takes: neither zero nor beyond kMaxSourcePixels.
bool check_dimensions(long long width, long long height, std::string& error);
// The whole factor an image of this size is reduced by as it is decoded: the largest that
// leaves at least four source pixels to each pixel of the window either way.
int source_reduction(int width, int height);

// The number of 100-pixel rows that show an image of this size undistorted on the terminal's
// screen, before any limit.
int natural_rows(int width, int height);

// Resizes (in linear light) to 100 pixels wide with the screen's tall pixels allowed for, at
// most 120 rows, and lays transparent parts on black. Each pixel is the average of the part of
// the image it covers.
RgbaImage fit_to_window(const RgbaImage& image, Framing framing);

// Reduces a fitted image to 256 colours of the DAC's 6-bit precision, each pixel the colour
// nearest in CIELAB with part of its neighbours' error diffused onto it (in linear light). The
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
