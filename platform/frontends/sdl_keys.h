// What the window's key events give as a PC keyboard gives it: scan code and character for
// the keys of a 101-key layout, extended keys as 0 and the scan code, the shift-flags byte.
#pragma once
#include <SDL.h>

#include <cstdint>

#include "platform/board/keyboard.h"

namespace vpc {

// The PC key of a key press that gives no text of its own (or gives it with Ctrl or Alt
// held); 0 when the text input event is to type it. `mods` as sdl_mods() gives them.
KeyCode sdl_pc_key(const SDL_Keysym& k, unsigned mods, bool numlock);
// The BIOS's shift-flags byte (0040:0017) for the modifier state `m`, Insert left out.
uint8_t sdl_shift_flags(SDL_Keymod m);
// Shift, Alt and Ctrl as the PC key tables count them (AltGr is not Alt).
unsigned sdl_mods(SDL_Keymod m);
// The character at `p` of UTF-8 text, `p` moved past it.
char32_t next_utf8(const char*& p);

} // namespace vpc
