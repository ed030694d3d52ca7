// A picture record read back the way the terminal reads it, for the host's tests: the size
// field, the palette, the pixels and the checksum, each checked on its own.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ReadRecord {
    bool ok = false;
    std::string problem;
    unsigned size_field = 0;
    std::array<uint8_t, 768> palette{}; // as sent: 8-bit components
    std::vector<uint8_t> pixels;
    uint32_t checksum = 0; // as sent
    int rows() const { return static_cast<int>((pixels.size() + 99) / 100); }
    // The colour the DAC shows for pixel (x, y): each palette byte divided by 4.
    std::array<int, 3> dac_at(int x, int y) const {
        const uint8_t i = pixels[static_cast<size_t>(y) * 100 + x];
        return {palette[i * 3] / 4, palette[i * 3 + 1] / 4, palette[i * 3 + 2] / 4};
    }
};

inline ReadRecord read_record(const std::string& bytes) {
    ReadRecord r;
    if (bytes.size() < 2 + 768 + 4) {
        r.problem = "shorter than a record: " + std::to_string(bytes.size()) + " bytes";
        return r;
    }
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    r.size_field = byte(0) * 256u + byte(1);
    if (r.size_field < 768 || bytes.size() != 2 + r.size_field + 4) {
        r.problem = "size field " + std::to_string(r.size_field) + " for " +
                    std::to_string(bytes.size()) + " bytes";
        return r;
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < 768; ++i) {
        r.palette[i] = byte(2 + i);
        sum += r.palette[i];
    }
    for (size_t i = 2 + 768; i < bytes.size() - 4; ++i) {
        r.pixels.push_back(byte(i));
        sum += byte(i);
    }
    for (size_t i = bytes.size() - 4; i < bytes.size(); ++i)
        r.checksum = (r.checksum << 8) | byte(i);
    if (sum != r.checksum) {
        r.problem =
            "checksum " + std::to_string(r.checksum) + ", the bytes sum to " + std::to_string(sum);
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace testing_support
