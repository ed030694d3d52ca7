// A picture record as a host sends it, for the tests and the benchmarks: the size field (palette
// and pixels, high byte first), the 768-byte palette, the pixels and the four-byte sum of palette
// and pixels.
#pragma once
#include <cstdint>
#include <string>

namespace testing_support {

// Palette entry i is (i, 255 - i, 4); pixel (row r, column c) of a 100-pixel row holds 7r + c.
// `delta` is added to the checksum: anything but 0 makes a record the terminal asks for again.
inline std::string picture_record(unsigned pixels, int32_t delta) {
    std::string body;
    body.reserve(768 + pixels);
    for (unsigned i = 0; i < 256; ++i) {
        body.push_back(static_cast<char>(i));
        body.push_back(static_cast<char>(255 - i));
        body.push_back(4);
    }
    for (unsigned i = 0; i < pixels; ++i)
        body.push_back(static_cast<char>(((i / 100) * 7 + i % 100) & 0xFF));
    uint32_t sum = 0;
    for (const unsigned char c : body)
        sum += c;
    sum += static_cast<uint32_t>(delta);
    const unsigned size = 768 + pixels;
    std::string out;
    out.reserve(body.size() + 6);
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size & 0xFF));
    out += body;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(sum >> shift));
    return out;
}

} // namespace testing_support
