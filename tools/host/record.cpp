/*
 * Turns a palette picture into the byte record sent to the terminal, and reads such a record back.
 * The good record and the oversized one go through the same assembly step, which lays out size
 * field, palette, pixels and sum. Parsing undoes that layout and checks the size before the sum.
 * The preview works from the picture itself and needs no record.
 */
#include "tools/host/record.h"

#include <png.h>

namespace host {

namespace {

void put_be16(std::vector<uint8_t>& out, size_t at, unsigned v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
}

void put_be32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A record of these palette bytes and pixels, with its size field and checksum.
std::vector<uint8_t> assemble(std::span<const uint8_t> palette, std::span<const uint8_t> pixels,
                              uint32_t& sum) {
    std::vector<uint8_t> out(2 + palette.size() + pixels.size() + 4);
    // The field holds 16 bits: a full picture gives 768 + 12,000 = 12,768, well within it. The sum
    // below leaves these two bytes out.
    put_be16(out, 0, static_cast<unsigned>(palette.size() + pixels.size()));
    std::copy(palette.begin(), palette.end(), out.begin() + 2);
    std::copy(pixels.begin(), pixels.end(), out.begin() + 2 + static_cast<long>(palette.size()));
    sum = record_sum({out.data() + 2, palette.size() + pixels.size()});
    put_be32(out, out.size() - 4, sum);
    return out;
}

} // namespace

uint32_t record_sum(std::span<const uint8_t> palette_and_pixels) {
    uint32_t sum = 0;
    for (uint8_t b : palette_and_pixels)
        sum += b;
    return sum;
}

// The row count is kept beside the bytes but not written into them; a reader has to derive it from
// the number of pixels.
Record build_record(const IndexedPicture& picture) {
    std::vector<uint8_t> palette(kPaletteBytes);
    for (size_t i = 0; i < kPaletteBytes; ++i)
        palette[i] = dac_to_8bit(picture.dac[i]); // divided by 4, the DAC gets picture.dac[i]
    Record record;
    record.rows = picture.rows;
    record.bytes = assemble(palette, picture.pixels, record.checksum);
    return record;
}

// Only the last four bytes change, so the size still matches and parsing gets as far as the sum.
// Adding one gives a different value even when it wraps to 0.
std::vector<uint8_t> with_bad_checksum(const Record& record) {
    std::vector<uint8_t> bytes = record.bytes;
    put_be32(bytes, bytes.size() - 4, record.checksum + 1);
    return bytes;
}

// Needs a whole record, since the palette and pixels are cut out by position. The new size field
// is 768 + 12,100 = 12,868, and the sum is computed afresh over the longer data.
std::vector<uint8_t> oversized(const Record& record) {
    const std::span<const uint8_t> palette(record.bytes.data() + 2, kPaletteBytes);
    std::vector<uint8_t> pixels(record.bytes.begin() + 2 + kPaletteBytes, record.bytes.end() - 4);
    pixels.resize(kMaxPixels + kPictureWidth, 7); // one row more than the buffer, in entry 7
    uint32_t sum = 0;
    return assemble(palette, pixels, sum);
}

bool parse_record(std::span<const uint8_t> bytes, IndexedPicture& out, std::string& error) {
    // This comes first because the reads and subtractions below rely on at least 774 bytes. A
    // record with no pixels passes.
    if (bytes.size() < 2 + kPaletteBytes + 4) {
        error = "shorter than a record";
        return false;
    }
    const size_t field = (static_cast<size_t>(bytes[0]) << 8) | bytes[1];
    if (field < kPaletteBytes || bytes.size() != 2 + field + 4) {
        error = "the size field " + std::to_string(field) + " does not match the " +
                std::to_string(bytes.size()) + " bytes";
        return false;
    }
    uint32_t stated = 0;
    for (size_t i = bytes.size() - 4; i < bytes.size(); ++i)
        stated = stated * 256 + bytes[i];
    if (stated != record_sum(bytes.subspan(2, field))) {
        error = "the checksum does not match";
        return false;
    }
    // `out` is written only from here on, so a refused record leaves it as it was.
    for (size_t i = 0; i < kPaletteBytes; ++i)
        out.dac[i] = static_cast<uint8_t>(bytes[2 + i] / 4);
    out.pixels.assign(bytes.begin() + 2 + kPaletteBytes, bytes.end() - 4);
    // A partly filled last row counts as a row: 250 pixels make 3.
    out.rows = static_cast<int>((out.pixels.size() + kPictureWidth - 1) / kPictureWidth);
    return true;
}

bool write_preview(const IndexedPicture& picture, const std::string& path, std::string& error) {
    constexpr int kScaleX = 5, kScaleY = 6;
    const int w = kPictureWidth * kScaleX;
    const int h = picture.rows * kScaleY;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
    // `picture.rows` must cover the pixels, as it sets the buffer's height. Pixel 205 is column 5
    // of row 2, so its block starts at (25, 12). Pixels past 12,000 are not drawn, and a 121st row
    // stays black.
    for (size_t i = 0; i < picture.pixels.size() && i < kMaxPixels; ++i) {
        const uint8_t* e = &picture.dac[picture.pixels[i] * 3u];
        const int px = static_cast<int>(i % kPictureWidth) * kScaleX;
        const int py = static_cast<int>(i / kPictureWidth) * kScaleY;
        for (int y = py; y < py + kScaleY; ++y)
            for (int x = px; x < px + kScaleX; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = dac_to_8bit(e[c]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), w * 3, nullptr)) {
        error = std::string("cannot write ") + path + " (" + image.message + ")";
        return false;
    }
    return true;
}

} // namespace host
