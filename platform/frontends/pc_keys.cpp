/*
 * Builds BIOS key codes, scan code in the high byte and character in the low one. For an extended
 * key, function_key() or a constant gives the set of four codes and with_mods() picks one;
 * character keys go directly through alt_key() or key_for_unicode().
 */
#include "platform/frontends/pc_keys.h"

#include "platform/board/video.h"

namespace vpc {

ExtKey function_key(unsigned n) {
    if (n >= 1 && n <= 10) {
        // F3 has i = 2: 3D00h plain, 5600h with Shift.
        const auto i = static_cast<KeyCode>(n - 1);
        return {static_cast<KeyCode>((0x3B + i) << 8), static_cast<KeyCode>((0x54 + i) << 8),
                static_cast<KeyCode>((0x5E + i) << 8), static_cast<KeyCode>((0x68 + i) << 8)};
    }
    if (n == 11) return {0x8500, 0x8700, 0x8900, 0x8B00};
    if (n == 12) return {0x8600, 0x8800, 0x8A00, 0x8C00};
    return kNone;
}

KeyCode with_mods(const ExtKey& k, unsigned mods) {
    if (mods & (kAlt | kMeta)) return k.alt;
    if (mods & kCtrl) return k.ctrl;
    if (mods & kShift) return k.shift;
    return k.plain;
}

KeyCode alt_key(uint8_t b) {
    if (b >= '1' && b <= '9') return static_cast<KeyCode>((0x78 + b - '1') << 8);
    if (b == '0') return 0x8100;
    if (b == '-') return 0x8200;
    if (b == '=') return 0x8300;
    if (b == 0x7F || b == 0x08) return 0x0E00;
    if (b == '\r') return 0x1C00;
    if (b == '\t') return 0xA500;
    // Control codes become letters first, so 03h gets the scan code of C. Backspace, Tab and
    // Enter, also in this range, have returned above.
    if (b >= 1 && b <= 26) b = static_cast<uint8_t>('a' + b - 1);
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b - 'A' + 'a');
    return static_cast<KeyCode>(key_for_char(b) & 0xFF00);
}

KeyCode key_for_unicode(char32_t c) {
    if (c < 0x80) return key_for_char(static_cast<uint8_t>(c));
    for (unsigned b = 0x80; b < 0x100; ++b)
        if (cp437_to_unicode(static_cast<uint8_t>(b)) == c) return static_cast<KeyCode>(b);
    return 0;
}

} // namespace vpc
