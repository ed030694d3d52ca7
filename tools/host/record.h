// The picture record as the terminal reads it: a 2-byte size field (768 plus the pixel
// count, most significant byte first), 768 palette bytes (red, green, blue; the terminal
// divides each by 4 for the DAC), the pixel bytes and a 4-byte checksum (the sum of the
// palette and pixel bytes modulo 2^32, most significant byte first).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/host/picture.h"

namespace host {

constexpr size_t kPaletteBytes = 768;

struct Record {
    std::vector<uint8_t> bytes;
    uint32_t checksum = 0;
    int rows = 0;
};

// The sum the terminal keeps while it reads the palette and the pixels.
uint32_t record_sum(std::span<const uint8_t> palette_and_pixels);

Record build_record(const IndexedPicture& picture);

// Copies of a record, damaged on purpose for tests of the terminal: the checksum one off, or
// a size field announcing more pixel bytes than the terminal's buffer holds (the bytes are
// really sent and summed, so the record stays in step).
std::vector<uint8_t> with_bad_checksum(const Record& record);
std::vector<uint8_t> oversized(const Record& record);

// The record's parts read back, as the terminal would: the size field, the palette as DAC
// values and the pixels. False when the bytes are not a whole record or the sum is wrong.
bool parse_record(std::span<const uint8_t> bytes, IndexedPicture& out, std::string& error);

// A PNG of the picture as a VGA shows it: each pixel 5 wide and 6 tall, the proportions of
// mode 13h on a 4:3 screen, in the DAC's colours.
bool write_preview(const IndexedPicture& picture, const std::string& path, std::string& error);

} // namespace host
