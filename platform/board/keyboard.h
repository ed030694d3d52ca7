// The keyboard as the BIOS keeps it: a ring of (scan code, character) words in the BIOS data
// area, fed from a host-side queue as room frees, so a long `type` is never lost.
#pragma once
#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/board/bda.h"
#include "platform/board/keyboard_input.h"

namespace vpc {

constexpr KeyCode kKeyEsc = 0x011B;
constexpr KeyCode kKeyEnter = 0x1C0D;
constexpr KeyCode kKeyCtrlC = 0x2E03;
constexpr KeyCode kKeyIns = 0x5200;

class Keyboard final : public KeyboardInput {
public:
    explicit Keyboard(Bda bda);
    void reset();

    // How many keys may wait on the host side for the BIOS buffer: more than the longest
    // request the monitor takes, and a bound on what a client that types without end holds.
    static constexpr size_t kMaxQueued = 1u << 17;

    // Host side (KeyboardInput): every frontend and the monitor type through stroke().
    bool stroke(const KeyStroke& k) override;
    // A key from a source that gives the code alone: stroke(tap_of(k)).
    bool push(KeyCode k) { return stroke(tap_of(k)); }
    size_t room() const override {
        return host_.size() < kMaxQueued ? kMaxQueued - host_.size() : 0;
    }
    // Moves queued keys into the BIOS buffer while it has room.
    void refill();

    // BIOS side.
    bool available() const;
    KeyCode peek() const;
    KeyCode pop();
    size_t queued() const { return host_.size(); }

private:
    void enqueue(KeyCode k);
    void ctrl_break();

    Bda bda_;
    std::deque<KeyCode> host_;
    // Keys queued and keys handed out so far, and the key after whose hand-out a tap's
    // modifiers go up (0: none pending).
    uint64_t pushed_ = 0, popped_ = 0, release_after_ = 0;
};

// Key names of the monitor: a single character, or Enter Esc Tab BackTab Backspace Space Up
// Down Left Right Home End PgUp PgDn Ins Del F1..F12, C-x, A-x. False for an unknown name.
bool key_from_name(std::string_view name, KeyCode& out);
// The key a character types on a US keyboard (its scan code and the character).
KeyCode key_for_char(uint8_t ch);

} // namespace vpc
