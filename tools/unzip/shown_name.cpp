/*
 * Finds control characters in names and rewrites them into visible text, with both jobs resting on
 * the same byte tests and one strict UTF-8 decoder. The decoder tells a C1 control written as two
 * bytes from a letter that merely contains bytes in the 80h-9Fh range. The test and the rewriting
 * differ on a lone byte 80h-9Fh: it does not count as a control character, yet it is shown as hex.
 */
#include "tools/unzip/shown_name.h"

#include <cstdint>
#include <cstdio>

namespace unzip {

namespace {

bool c0_or_del(uint8_t b) {
    return b < 0x20 || b == 0x7F;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t utf8_length(const std::string& s, size_t at) {
    const auto b = static_cast<uint8_t>(s[at]);
    size_t n = 0;
    uint8_t lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0; // no overlong forms
        if (b == 0xED) hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string counts as malformed, which also keeps the loop
    // below within bounds.
    if (at + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        const auto c = static_cast<uint8_t>(s[at + i]);
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return 0;
    }
    return n;
}

bool c1_in_utf8(const std::string& s, size_t at, size_t len) {
    // The length of 2 is tested first, so the byte at `at + 1` is known to exist.
    return len == 2 && static_cast<uint8_t>(s[at]) == 0xC2 &&
           static_cast<uint8_t>(s[at + 1]) <= 0x9F;
}

void hex(std::string& out, uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", b);
    out += buf;
}

} // namespace

bool has_control_characters(const std::string& name) {
    for (size_t at = 0; at < name.size(); ++at) {
        if (c0_or_del(static_cast<uint8_t>(name[at]))) return true;
        // Stepping by single bytes raises no false alarm inside a longer sequence, since a
        // continuation byte never starts a well-formed one.
        if (c1_in_utf8(name, at, utf8_length(name, at))) return true;
    }
    return false;
}

std::string shown(const std::string& name) {
    std::string out;
    for (size_t at = 0; at < name.size();) {
        const auto b = static_cast<uint8_t>(name[at]);
        if (c0_or_del(b)) {
            out += '^';
            out += static_cast<char>(b ^ 0x40); // ESC 1Bh is ^[, DEL 7Fh is ^?
            ++at;
            continue;
        }
        const size_t len = utf8_length(name, at);
        if (c1_in_utf8(name, at, len)) {
            hex(out, b);
            hex(out, static_cast<uint8_t>(name[at + 1]));
        } else if (len > 0) {
            out.append(name, at, len);
        } else if (b >= 0x80 && b <= 0x9F) {
            hex(out, b);
        } else {
            out += static_cast<char>(b);
        }
        // A malformed byte advances by one, so decoding resumes right after it and the loop always
        // ends.
        at += len > 0 ? len : 1;
    }
    return out;
}

} // namespace unzip
