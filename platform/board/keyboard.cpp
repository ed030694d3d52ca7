/*
 * Keys pass through two queues: strokes enter a host-side deque, and refill() moves them in order
 * into the small ring in the BIOS data area, from which the BIOS side takes them. Each hand-out
 * frees a slot and refills again, so a long burst of typing drains gradually. The shift flags
 * change as soon as a stroke arrives, while a tap's modifiers are dropped when its key is handed
 * out, matched by running counts of keys queued and popped. The remaining functions translate
 * characters, names and key codes using the US layout table.
 */
#include "platform/board/keyboard.h"

#include <array>
#include <cctype>
#include <string>

#include "platform/board/session_tap.h"

namespace vpc {

namespace {
// The ring takes 32 bytes, 16 words; the end is exclusive, so an offset that reaches it wraps to
// the start.
constexpr uint16_t kBufStart = Bda::kKbdBuffer;
constexpr uint16_t kBufEnd = Bda::kKbdBuffer + 32;

// Scan codes of the US layout for the printable characters, unshifted and shifted.
constexpr std::string_view kRow[] = {
    "\x02"
    "1!",
    "\x03"
    "2@",
    "\x04"
    "3#",
    "\x05"
    "4$",
    "\x06"
    "5%",
    "\x07"
    "6^",
    "\x08"
    "7&",
    "\x09"
    "8*",
    "\x0A"
    "9(",
    "\x0B"
    "0)",
    "\x0C"
    "-_",
    "\x0D"
    "=+",
    "\x10"
    "qQ",
    "\x11"
    "wW",
    "\x12"
    "eE",
    "\x13"
    "rR",
    "\x14"
    "tT",
    "\x15"
    "yY",
    "\x16"
    "uU",
    "\x17"
    "iI",
    "\x18"
    "oO",
    "\x19"
    "pP",
    "\x1A"
    "[{",
    "\x1B"
    "]}",
    "\x1E"
    "aA",
    "\x1F"
    "sS",
    "\x20"
    "dD",
    "\x21"
    "fF",
    "\x22"
    "gG",
    "\x23"
    "hH",
    "\x24"
    "jJ",
    "\x25"
    "kK",
    "\x26"
    "lL",
    "\x27"
    ";:",
    "\x28"
    "'\"",
    "\x29"
    "`~",
    "\x2B"
    "\\|",
    "\x2C"
    "zZ",
    "\x2D"
    "xX",
    "\x2E"
    "cC",
    "\x2F"
    "vV",
    "\x30"
    "bB",
    "\x31"
    "nN",
    "\x32"
    "mM",
    "\x33"
    ",<",
    "\x34"
    ".>",
    "\x35"
    "/?",
    "\x39"
    "  ",
};

// Gives 0 for a character that is on no key of the table.
uint8_t scan_of(uint8_t ch) {
    for (auto r : kRow)
        if (static_cast<uint8_t>(r[1]) == ch || static_cast<uint8_t>(r[2]) == ch)
            return static_cast<uint8_t>(r[0]);
    return 0;
}

// Extended keys (character 0) by scan code, with the modifier that gives each.
struct ExtRange {
    uint8_t first, last, held;
};
// Plain extended keys such as Up (scan 48h) fall in no range, so held_for() reports no modifier
// for them.
constexpr ExtRange kExtHeld[] = {
    {0x01, 0x01, kShiftAlt},  // Alt-Esc
    {0x03, 0x03, kShiftCtrl}, // Ctrl-2
    {0x0E, 0x0E, kShiftAlt},  // Alt-Backspace
    {0x0F, 0x0F, kShiftLeft}, // Shift-Tab
    {0x10, 0x32, kShiftAlt},  // Alt with a letter or punctuation key; Alt-Enter
    {0x54, 0x5D, kShiftLeft}, // Shift-F1..F10
    {0x5E, 0x67, kShiftCtrl}, // Ctrl-F1..F10
    {0x68, 0x71, kShiftAlt},  // Alt-F1..F10
    {0x73, 0x77, kShiftCtrl}, // Ctrl-Left, Right, End, PgDn, Home
    {0x78, 0x83, kShiftAlt},  // Alt-1..0, -, =
    {0x84, 0x84, kShiftCtrl}, // Ctrl-PgUp
    {0x87, 0x88, kShiftLeft}, // Shift-F11, F12
    {0x89, 0x8A, kShiftCtrl}, // Ctrl-F11, F12
    {0x8B, 0x8C, kShiftAlt},  // Alt-F11, F12
    {0x8D, 0x94, kShiftCtrl}, // Ctrl-Up, Down, Ins, Del, Tab and the keypad
    {0x97, 0xA5, kShiftAlt},  // Alt with the navigation keys, Alt-Tab
};

struct Named {
    std::string_view name;
    KeyCode code;
};
constexpr Named kNamed[] = {
    {"Enter", 0x1C0D},     {"Esc", 0x011B},   {"Tab", 0x0F09},  {"BackTab", 0x0F00},
    {"Backspace", 0x0E08}, {"Space", 0x3920}, {"Up", 0x4800},   {"Down", 0x5000},
    {"Left", 0x4B00},      {"Right", 0x4D00}, {"Home", 0x4700}, {"End", 0x4F00},
    {"PgUp", 0x4900},      {"PgDn", 0x5100},  {"Ins", 0x5200},  {"Del", 0x5300},
    {"F1", 0x3B00},        {"F2", 0x3C00},    {"F3", 0x3D00},   {"F4", 0x3E00},
    {"F5", 0x3F00},        {"F6", 0x4000},    {"F7", 0x4100},   {"F8", 0x4200},
    {"F9", 0x4300},        {"F10", 0x4400},   {"F11", 0x8500},  {"F12", 0x8600},
};
} // namespace

Keyboard::Keyboard(Bda bda) : bda_(bda) {
    reset();
}

void Keyboard::reset() {
    bda_.set_word(Bda::kKbdHead, kBufStart);
    bda_.set_word(Bda::kKbdTail, kBufStart);
    bda_.set_word(Bda::kKbdStart, kBufStart);
    bda_.set_word(Bda::kKbdEnd, kBufEnd);
    bda_.set_byte(Bda::kShiftFlags, 0);
    host_.clear();
    pushed_ = popped_ = release_after_ = 0;
}

// The room check comes before the flags are touched, so a refused key leaves them as they were.
// Ctrl-Break sets `key` to 0 and so skips both that check and the second enqueue.
bool Keyboard::stroke(const KeyStroke& k) {
    // A recording takes the key as the program will read it, whichever source it came from.
    if (SessionTap* tap = session_tap(); tap && !k.ctrl_break && k.key != 0)
        tap->key(k.key, room() != 0);
    if (k.ctrl_break) ctrl_break();
    const KeyCode key = k.ctrl_break ? 0 : k.key;
    if (key != 0 && room() == 0) return false;
    uint8_t flags = bda_.shift_flags();
    flags = static_cast<uint8_t>((flags & ~kShiftHeld) | (k.held & kShiftHeld));
    // Negative `locks` means the source doesn't know them, so the stored lock bits stay.
    if (k.locks >= 0)
        flags = static_cast<uint8_t>((flags & ~kShiftLocks) | (k.locks & kShiftLocks));
    if (key == kKeyIns) flags ^= kShiftInsert; // the BIOS keeps the Insert state itself
    bda_.set_byte(Bda::kShiftFlags, flags);
    if (key != 0) enqueue(key);
    // After the enqueue, pushed_ is this key's ordinal. With three taps waiting, release_after_ is
    // 3 and the modifiers go up at the third pop; a later stroke replaces or cancels a pending
    // release.
    release_after_ = k.tap && (key != 0 || k.ctrl_break) ? pushed_ : 0;
    return true;
}

void Keyboard::ctrl_break() {
    // The BIOS empties its buffer (keys typed ahead are gone) and stores 0000h.
    host_.clear();
    bda_.set_word(Bda::kKbdHead, kBufStart);
    bda_.set_word(Bda::kKbdTail, kBufStart);
    // The discarded keys count as handed out, or the counts would never meet again. With 5 pushed
    // and 2 popped, popped_ becomes 5, the 0000h below is key 6, and the next pop releases a tap's
    // modifiers.
    popped_ = pushed_;
    release_after_ = 0;
    bda_.set_byte(Bda::kBreakFlag, static_cast<uint8_t>(bda_.byte(Bda::kBreakFlag) | 0x80));
    enqueue(0x0000);
}

// Goes through the host queue even when the ring has room, so a new key can't overtake those
// already waiting.
void Keyboard::enqueue(KeyCode k) {
    host_.push_back(k);
    ++pushed_;
    refill();
}

void Keyboard::refill() {
    while (!host_.empty()) {
        const uint16_t tail = bda_.word(Bda::kKbdTail);
        uint16_t next = static_cast<uint16_t>(tail + 2);
        if (next >= kBufEnd) next = kBufStart;
        // Head equal to tail means empty, so one of the 16 slots stays unused to tell a full ring
        // from an empty one.
        if (next == bda_.word(Bda::kKbdHead)) return; // the BIOS buffer holds 15 keys
        bda_.set_word(tail, host_.front());
        bda_.set_word(Bda::kKbdTail, next);
        host_.pop_front();
    }
}

bool Keyboard::available() const {
    return bda_.word(Bda::kKbdHead) != bda_.word(Bda::kKbdTail);
}

// 0 can also be the word that Ctrl-Break stores; available() tells the two apart because it
// compares the pointers.
KeyCode Keyboard::peek() const {
    return available() ? bda_.word(bda_.word(Bda::kKbdHead)) : 0;
}

KeyCode Keyboard::pop() {
    if (!available()) return 0;
    const uint16_t head = bda_.word(Bda::kKbdHead);
    const KeyCode k = bda_.word(head);
    uint16_t next = static_cast<uint16_t>(head + 2);
    if (next >= kBufEnd) next = kBufStart;
    bda_.set_word(Bda::kKbdHead, next);
    // An empty ring returned earlier, so popped_ counts real hand-outs and stays in step with
    // pushed_.
    if (++popped_ == release_after_) {
        bda_.set_byte(Bda::kShiftFlags, static_cast<uint8_t>(bda_.shift_flags() & ~kShiftHeld));
        release_after_ = 0;
    }
    refill();
    return k;
}

// Works backwards from the code: 1E41h (A) matches the shifted character of its key and gives
// Shift, 1E61h (a) gives 0, and 2D00h (Alt-X) is found in the extended ranges.
uint8_t held_for(KeyCode k) {
    const auto ch = static_cast<uint8_t>(k);
    const auto scan = static_cast<uint8_t>(k >> 8);
    if (ch == 0) {
        for (const ExtRange& r : kExtHeld)
            if (scan >= r.first && scan <= r.last) return r.held;
        return 0;
    }
    // Enter, Tab, Esc and Backspace give their control characters unshifted.
    if (k == 0x1C0D || k == 0x0F09 || k == 0x011B || k == 0x0E08) return 0;
    // A control character without a scan code names no key, so Ctrl is not assumed.
    if (ch < 0x20 || ch == 0x7F) return scan != 0 ? kShiftCtrl : 0;
    // Space has the same character in both columns, so it must not count as shifted.
    for (auto r : kRow)
        if (static_cast<uint8_t>(r[0]) == scan)
            return static_cast<uint8_t>(r[2]) == ch && r[1] != r[2] ? kShiftLeft : 0;
    return 0;
}

// The named control keys must be tested first, since 8, 9, 10 and 13 also lie in 1 to 26.
// Character 3 becomes Ctrl-C, 2E03h; a character not on the layout keeps scan code 0.
KeyCode key_for_char(uint8_t ch) {
    if (ch == '\r' || ch == '\n') return 0x1C0D;
    if (ch == '\t') return 0x0F09;
    if (ch == 0x1B) return 0x011B;
    if (ch == 0x08) return 0x0E08;
    if (ch >= 1 && ch <= 26)
        return static_cast<KeyCode>((scan_of(static_cast<uint8_t>('a' + ch - 1)) << 8) | ch);
    return static_cast<KeyCode>((scan_of(ch) << 8) | ch);
}

// Names match with exact case, and `out` is left alone on failure.
bool key_from_name(std::string_view name, KeyCode& out) {
    for (const auto& n : kNamed)
        if (n.name == name) {
            out = n.code;
            return true;
        }
    if (name.size() == 1) {
        out = key_for_char(static_cast<uint8_t>(name[0]));
        return true;
    }
    if (name.size() == 3 && name[1] == '-' && std::isalpha(static_cast<unsigned char>(name[2]))) {
        const uint8_t lower =
            static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(name[2])));
        const uint8_t scan = scan_of(lower);
        if (name[0] == 'C') {
            // Built from the letter's own key, so C-m is 320Dh and stays distinct from Enter,
            // 1C0Dh. C-x and C-X both give 2D18h.
            out = static_cast<KeyCode>((scan << 8) | (lower - 'a' + 1));
            return true;
        }
        if (name[0] == 'A') { // Alt keys are extended: character 0
            out = static_cast<KeyCode>(scan << 8);
            return true;
        }
    }
    return false;
}

} // namespace vpc
