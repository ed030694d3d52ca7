// The keyboard's input side: the one way a key enters the machine, from the window, the
// terminal display and the monitor alike, beside the mouse driver's (mouse_input.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace vpc {

// A key as the BIOS stores it: scan code in the high byte, character in the low byte
// (0 for an extended key).
using KeyCode = uint16_t;

// The shift-flags byte at 0040:0017: the modifiers held (bits 0-3), the lock states (4-6)
// and the Insert state (7), which the Ins key toggles.
constexpr uint8_t kShiftRight = 0x01, kShiftLeft = 0x02, kShiftCtrl = 0x04, kShiftAlt = 0x08;
constexpr uint8_t kShiftHeld = 0x0F, kShiftLocks = 0x70, kShiftInsert = 0x80;

// One key going down with the modifiers held at that moment.
struct KeyStroke {
    KeyCode key = 0;    // for the BIOS buffer; 0: only the shift state changes (a release)
    uint8_t held = 0;   // the modifiers held, bits 0-3 of the shift flags
    int16_t locks = -1; // Scroll, Num and Caps Lock (bits 4-6) where the source knows them
    // The source reports no releases (a terminal, the monitor): the modifiers go up once the
    // BIOS has handed this key to the program, as the person's hand is off the key by then.
    bool tap = false;
    // Ctrl-Break (`key` unused), as the BIOS takes it: its buffer emptied, 0000h stored in
    // it and the break bit (0040:0071 bit 7) set.
    bool ctrl_break = false;
};

struct KeyboardInput {
    virtual ~KeyboardInput() = default;
    // The one entry: sets the shift flags, toggles the Insert state on the Ins key and queues
    // the key. False, and nothing changes, while the host-side queue is full (Ctrl-Break,
    // which empties it, is always taken).
    virtual bool stroke(const KeyStroke& k) = 0;
    // How many more keys the host side takes now.
    virtual size_t room() const = 0;
};

// The modifiers a key's code says were held (Shift for a shifted character or Shift-F1,
// Ctrl for a control character or Ctrl-Left, Alt for Alt-X), for sources that give the code
// alone.
uint8_t held_for(KeyCode k);

// A key from a source that gives the code alone: its modifiers as the code says, as a tap.
inline KeyStroke tap_of(KeyCode k) {
    KeyStroke s;
    s.key = k;
    s.held = held_for(k);
    s.tap = true;
    return s;
}

inline KeyStroke ctrl_break_stroke() {
    KeyStroke s;
    s.held = kShiftCtrl;
    s.tap = true;
    s.ctrl_break = true;
    return s;
}

} // namespace vpc
