// The host's decoding of image files, on the bytes themselves: formats whose decoding the
// library gets wrong are refused with a reason.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tools/host/picture.h"

namespace {

std::optional<host::RgbaImage> decode(const std::string& bytes, std::string& error) {
    return host::decode_image(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        error);
}

// 16-bit samples in PGM and PPM files: the library's conversion of them reads past its own
// buffer, so they are refused; the same pictures with 8-bit samples are read.
TEST(ImageDecode, SixteenBitPnmIsRefusedEightBitIsRead) {
    struct Case {
        const char* name;
        std::string file;
        bool read;
        std::array<uint8_t, 4> first_pixel; // RGBA, where it is read
    } cases[] = {
        {"16-bit PGM", std::string("P5 2 1 65535\n\x12\x34\xFF\xFF", 17), false, {}},
        {"16-bit PPM", std::string("P6 1 1 1023\n\x03\xFF\x00\x00\x02\x00", 18), false, {}},
        // As a fuzzer found it: tall, its samples cut short, enough to crash the decoder.
        {"16-bit PGM cut short", "P5 1 640 25503<flrx~" + std::string(20, '\x90'), false, {}},
        {"8-bit PGM", std::string("P5 2 1 255\n\x12\xFF", 13), true, {0x12, 0x12, 0x12, 255}},
        {"8-bit PPM", std::string("P6 1 1 255\n\xFF\x00\x80", 14), true, {0xFF, 0, 0x80, 255}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto image = decode(c.file, error);
        EXPECT_EQ(image.has_value(), c.read) << c.name;
        if (c.read) {
            ASSERT_TRUE(image) << c.name << ": " << error;
            EXPECT_EQ(image->rgba.size(), static_cast<size_t>(image->width * image->height * 4))
                << c.name;
            const std::array<uint8_t, 4> first = {image->rgba[0], image->rgba[1], image->rgba[2],
                                                  image->rgba[3]};
            EXPECT_EQ(first, c.first_pixel) << c.name;
        } else {
            EXPECT_NE(error.find("16 bits per sample"), std::string::npos)
                << c.name << ": " << error;
        }
    }
}

} // namespace
