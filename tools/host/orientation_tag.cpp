#include <algorithm>
#include <cstring>

#include "tools/host/orientation.h"

namespace host {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShort = 3;
constexpr size_t kEntryBytes = 12;

// Reads TIFF's 16- and 32-bit numbers in the data's own byte order.
struct TiffReader {
    std::span<const uint8_t> d;
    bool big_endian;
    uint16_t u16(size_t at) const {
        return big_endian ? static_cast<uint16_t>(d[at] << 8 | d[at + 1])
                          : static_cast<uint16_t>(d[at + 1] << 8 | d[at]);
    }
    uint32_t u32(size_t at) const {
        return big_endian ? uint32_t{u16(at)} << 16 | u16(at + 2)
                          : uint32_t{u16(at + 2)} << 16 | u16(at);
    }
};

bool starts_with(std::span<const uint8_t> d, const char* head, size_t n) {
    return d.size() >= n && std::memcmp(d.data(), head, n) == 0;
}

uint32_t be32(std::span<const uint8_t> d, size_t at) {
    return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// The TIFF data of a JPEG's first Exif segment, or nothing. The segments before the first
// scan are walked; each step moves on by at least a byte, and a length that runs past
// the file ends the walk.
std::span<const uint8_t> jpeg_exif(std::span<const uint8_t> f) {
    constexpr uint8_t kApp1 = 0xE1, kSos = 0xDA, kEoi = 0xD9;
    size_t at = 2;
    while (at + 4 <= f.size()) {
        if (f[at] != 0xFF) return {};
        const uint8_t m = f[at + 1];
        if (m == 0xFF) { // fill before a marker
            ++at;
            continue;
        }
        if (m == kSos || m == kEoi) return {};
        const size_t len = size_t{f[at + 2]} << 8 | f[at + 3];
        if (len < 2 || at + 2 + len > f.size()) return {};
        const std::span<const uint8_t> body = f.subspan(at + 4, len - 2);
        if (m == kApp1 && starts_with(body, "Exif\0\0", 6)) return body.subspan(6);
        at += 2 + len;
    }
    return {};
}

// The data of a PNG's eXIf chunk, or nothing. Each chunk moves the walk on by at least its
// twelve bytes of length, type and CRC.
std::span<const uint8_t> png_exif(std::span<const uint8_t> f) {
    size_t at = 8;
    while (at + 12 <= f.size()) {
        const uint32_t len = be32(f, at);
        if (len > f.size() - at - 12) return {};
        const std::span<const uint8_t> type = f.subspan(at + 4, 4);
        if (starts_with(type, "eXIf", 4)) return f.subspan(at + 8, len);
        if (starts_with(type, "IEND", 4)) return {};
        at += 12 + size_t{len};
    }
    return {};
}

} // namespace

Orientation tiff_orientation(std::span<const uint8_t> tiff) {
    if (tiff.size() < 8) return Orientation::Upright;
    TiffReader r{tiff, false};
    if (starts_with(tiff, "MM\0*", 4))
        r.big_endian = true;
    else if (!starts_with(tiff, "II*\0", 4))
        return Orientation::Upright;
    // The first directory: a count of entries of 12 bytes each. Only the entries that lie
    // wholly inside the data are read, whatever the count says; the directories after it are
    // not followed, so no chain of them can loop.
    const uint32_t ifd = r.u32(4);
    if (ifd < 8 || ifd > tiff.size() - 2) return Orientation::Upright;
    const size_t listed = r.u16(ifd);
    const size_t fit = (tiff.size() - ifd - 2) / kEntryBytes;
    for (size_t i = 0; i < std::min(listed, fit); ++i) {
        const size_t e = ifd + 2 + i * kEntryBytes;
        if (r.u16(e) != kOrientationTag) continue;
        // One SHORT, held in the first two bytes of the entry's value field.
        if (r.u16(e + 2) != kShort || r.u32(e + 4) != 1) return Orientation::Upright;
        const uint16_t v = r.u16(e + 8);
        return v >= 1 && v <= 8 ? static_cast<Orientation>(v) : Orientation::Upright;
    }
    return Orientation::Upright;
}

Orientation image_orientation(std::span<const uint8_t> file) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8)
        return tiff_orientation(jpeg_exif(file));
    if (file.size() >= 8 && std::memcmp(file.data(), kPng, 8) == 0)
        return tiff_orientation(png_exif(file));
    return Orientation::Upright;
}

} // namespace host
