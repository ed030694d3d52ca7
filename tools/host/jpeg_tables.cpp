#include "tools/host/jpeg_tables.h"

#include <algorithm>
#include <cstddef>

namespace host {

namespace {

constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kEoi = 0xD9;

// Markers without a length: TEM, RST0-RST7, SOI, EOI.
bool standalone(uint8_t m) {
    return m == 0x01 || (m >= 0xD0 && m <= 0xD9);
}

// One DHT segment's tables: class and id, 16 counts of codes by length, then the codes.
bool dht_oversized(std::span<const uint8_t> seg) {
    size_t at = 0;
    while (at < seg.size()) {
        if (seg.size() - at < 17) return true; // a table cut short
        unsigned codes = 0;
        for (size_t i = 1; i <= 16; ++i)
            codes += seg[at + i];
        if (codes > 256 || seg.size() - at - 17 < codes) return true;
        at += 17 + codes;
    }
    return false;
}

} // namespace

bool jpeg_has_oversized_huffman_table(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    size_t at = 2;
    while (at + 1 < bytes.size()) {
        if (bytes[at] != 0xFF) {
            ++at; // between segments only fill or entropy-coded data
            continue;
        }
        const uint8_t m = bytes[at + 1];
        if (m == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (m == 0x00 || standalone(m)) { // a stuffed byte in the scan data, or RSTn
            if (m == kEoi) return false;
            at += 2;
            continue;
        }
        if (at + 4 > bytes.size()) return false;
        const size_t len = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        if (len < 2) return false; // the decoder refuses it
        // The decoder reads a segment cut off by the end of the file as if zeros followed, so
        // the tables of such a segment are looked at as far as they go.
        if (m == kDht &&
            dht_oversized(bytes.subspan(at + 4, std::min(len - 2, bytes.size() - (at + 4)))))
            return true;
        if (at + 2 + len > bytes.size()) return false;
        // After a scan's header comes its entropy-coded data: the walk steps through it byte
        // by byte to the next marker, since a progressive file has DHT segments between its
        // scans.
        at += 2 + len;
    }
    return false;
}

} // namespace host
