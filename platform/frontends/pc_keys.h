// The keys of a PC keyboard as the BIOS buffer holds them, for the frontends that turn what
// a host gives (terminal escape sequences, window key events) into PC keys.
#pragma once
#include <cstdint>

#include "platform/board/keyboard.h"

namespace vpc {

// An extended key and what it gives with Shift, Ctrl and Alt held (character 0, scan code
// in the high byte).
struct ExtKey {
    KeyCode plain, shift, ctrl, alt;
};
constexpr ExtKey kUp{0x4800, 0x4800, 0x8D00, 0x9800};
constexpr ExtKey kDown{0x5000, 0x5000, 0x9100, 0xA000};
constexpr ExtKey kLeft{0x4B00, 0x4B00, 0x7300, 0x9B00};
constexpr ExtKey kRight{0x4D00, 0x4D00, 0x7400, 0x9D00};
constexpr ExtKey kHome{0x4700, 0x4700, 0x7700, 0x9700};
constexpr ExtKey kEnd{0x4F00, 0x4F00, 0x7500, 0x9F00};
constexpr ExtKey kPgUp{0x4900, 0x4900, 0x8400, 0x9900};
constexpr ExtKey kPgDn{0x5100, 0x5100, 0x7600, 0xA100};
constexpr ExtKey kIns{0x5200, 0x5200, 0x9200, 0xA200};
constexpr ExtKey kDel{0x5300, 0x5300, 0x9300, 0xA300};
constexpr ExtKey kNone{0, 0, 0, 0};

// F1 to F12.
ExtKey function_key(unsigned n);

// Modifier bits, as xterm counts them in a sequence's second parameter less one.
constexpr unsigned kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

// The code of `k` with the modifiers `mods` held (Alt before Ctrl before Shift).
KeyCode with_mods(const ExtKey& k, unsigned mods);

// Alt with a character key: the key's scan code and no character, as the BIOS gives it.
KeyCode alt_key(uint8_t ch);

// The key a host character gives (ASCII, or a Unicode character code page 437 has), with the
// US layout's scan code; 0 when there is none.
KeyCode key_for_unicode(char32_t c);

} // namespace vpc
