// The host's decoding of image files, on the bytes themselves: formats whose decoding the
// library gets wrong are refused with a reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include "support/image_files.h"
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

// A JPEG file whose Huffman table lists more than 256 codes would make the library write past
// its own table: it is refused; the file it was made from is read.
TEST(ImageDecode, JpegWithAnOversizedHuffmanTableIsRefused) {
    char dir[] = "/tmp/jpeg-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/p.jpg";
    ASSERT_TRUE(testing_support::write_image(
        path, testing_support::make_image(16, 8, [](int x, int y) {
            return testing_support::Rgb{uint8_t(x * 16), uint8_t(y * 32), 80};
        })));
    std::ifstream in(path, std::ios::binary);
    std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path.c_str());
    rmdir(dir);
    std::string error;
    ASSERT_TRUE(decode(good, error)) << error;

    const size_t dht = good.find("\xFF\xC4");
    ASSERT_NE(dht, std::string::npos);
    for (const int more : {2, 200}) {
        std::string bad = good;
        // The first table's count of 16-bit codes (after the marker, the length and the
        // table's class): 256 codes and more.
        unsigned codes = 0;
        for (size_t i = 0; i < 16; ++i)
            codes += static_cast<uint8_t>(bad[dht + 5 + i]);
        bad[dht + 5 + 15] = static_cast<char>(static_cast<uint8_t>(bad[dht + 20]) +
                                              std::min(255u, 256 - codes + more - 1));
        error.clear();
        EXPECT_FALSE(decode(bad, error)) << "more " << more;
        EXPECT_NE(error.find("Huffman table"), std::string::npos) << error;
    }
    // The same in a segment that the end of the file cuts off, as a fuzzer found it: the
    // decoder reads on as if zeros followed.
    std::string cut = good.substr(0, dht + 4) + std::string(1, '\0') + std::string(16, '\x90');
    error.clear();
    EXPECT_FALSE(decode(cut, error));
    EXPECT_NE(error.find("Huffman table"), std::string::npos) << error;
}

} // namespace
