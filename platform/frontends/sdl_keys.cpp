/*
 * Turns SDL's key presses, modifier state and typed text into what a PC keyboard would give. A
 * press goes to sdl_pc_key with modifiers already reduced by sdl_mods; a result of 0 leaves the
 * key to SDL's text event, whose UTF-8 next_utf8 takes apart one character at a time. Key presses
 * are looked up by position, so Ctrl and Alt combinations follow the US layout whatever the host's
 * layout is. No state is kept between calls.
 */
#include "platform/frontends/sdl_keys.h"

#include "platform/frontends/pc_keys.h"

namespace vpc {

namespace {

// The characters of the US layout by the key's position, from SDL_SCANCODE_A on.
char us_char(SDL_Scancode s) {
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z)
        return static_cast<char>('a' + (s - SDL_SCANCODE_A));
    // SDL numbers the digits 1 to 9 and then 0, so 0 cannot join this range and has its own case.
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9)
        return static_cast<char>('1' + (s - SDL_SCANCODE_1));
    switch (s) {
    case SDL_SCANCODE_0:
        return '0';
    case SDL_SCANCODE_SPACE:
        return ' ';
    case SDL_SCANCODE_MINUS:
        return '-';
    case SDL_SCANCODE_EQUALS:
        return '=';
    case SDL_SCANCODE_LEFTBRACKET:
        return '[';
    case SDL_SCANCODE_RIGHTBRACKET:
        return ']';
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH:
    case SDL_SCANCODE_NONUSBACKSLASH:
        return '\\';
    case SDL_SCANCODE_SEMICOLON:
        return ';';
    case SDL_SCANCODE_APOSTROPHE:
        return '\'';
    case SDL_SCANCODE_GRAVE:
        return '`';
    case SDL_SCANCODE_COMMA:
        return ',';
    case SDL_SCANCODE_PERIOD:
        return '.';
    case SDL_SCANCODE_SLASH:
        return '/';
    default:
        return 0;
    }
}

// The navigation key a keypad key is while Num Lock is off.
const ExtKey* keypad_navigation(SDL_Scancode s) {
    switch (s) {
    case SDL_SCANCODE_KP_8:
        return &kUp;
    case SDL_SCANCODE_KP_2:
        return &kDown;
    case SDL_SCANCODE_KP_4:
        return &kLeft;
    case SDL_SCANCODE_KP_6:
        return &kRight;
    case SDL_SCANCODE_KP_7:
        return &kHome;
    case SDL_SCANCODE_KP_1:
        return &kEnd;
    case SDL_SCANCODE_KP_9:
        return &kPgUp;
    case SDL_SCANCODE_KP_3:
        return &kPgDn;
    case SDL_SCANCODE_KP_0:
        return &kIns;
    case SDL_SCANCODE_KP_PERIOD:
        return &kDel;
    default:
        return nullptr;
    }
}

// The dedicated keys, which mean the same whatever Num Lock says.
const ExtKey* navigation(SDL_Scancode s) {
    switch (s) {
    case SDL_SCANCODE_UP:
        return &kUp;
    case SDL_SCANCODE_DOWN:
        return &kDown;
    case SDL_SCANCODE_LEFT:
        return &kLeft;
    case SDL_SCANCODE_RIGHT:
        return &kRight;
    case SDL_SCANCODE_HOME:
        return &kHome;
    case SDL_SCANCODE_END:
        return &kEnd;
    case SDL_SCANCODE_PAGEUP:
        return &kPgUp;
    case SDL_SCANCODE_PAGEDOWN:
        return &kPgDn;
    case SDL_SCANCODE_INSERT:
        return &kIns;
    case SDL_SCANCODE_DELETE:
        return &kDel;
    default:
        return nullptr;
    }
}

} // namespace

// The PC key of a key press that gives no text of its own (or gives it with Ctrl or Alt
// held); 0 when the text input event is to type it.
KeyCode sdl_pc_key(const SDL_Keysym& k, unsigned mods, bool numlock) {
    const SDL_Scancode s = k.scancode;
    if (const ExtKey* e = navigation(s)) return with_mods(*e, mods);
    // Shift overrides Num Lock here, and is then removed so that Shift+keypad 8 gives a plain Up.
    // With Num Lock on and no Shift, the keypad digits fall through to the text event.
    if (!numlock || (mods & kShift))
        if (const ExtKey* e = keypad_navigation(s)) return with_mods(*e, mods & ~kShift);
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12)
        return with_mods(function_key(1 + static_cast<unsigned>(s - SDL_SCANCODE_F1)), mods);
    const bool alt = mods & kAlt, ctrl = mods & kCtrl, shift = mods & kShift;
    switch (s) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        // The high byte is the scan code, the low byte the character: Enter is 0x1C with 0x0D,
        // Ctrl makes it 0x0A, Alt leaves 0. Alt is tested first, so it wins over Ctrl.
        return alt ? 0x1C00 : ctrl ? 0x1C0A : 0x1C0D;
    case SDL_SCANCODE_ESCAPE:
        return alt ? 0x0100 : 0x011B;
    case SDL_SCANCODE_BACKSPACE:
        return alt ? 0x0E00 : ctrl ? 0x0E7F : 0x0E08;
    case SDL_SCANCODE_TAB:
        return alt ? 0xA500 : ctrl ? 0x9400 : shift ? 0x0F00 : 0x0F09;
    default:
        break;
    }
    // An unmodified character arrives as text as well; a code from here would type it twice.
    if (!alt && !ctrl) return 0;
    const char c = us_char(s);
    if (c == 0) return 0;
    if (alt) return alt_key(static_cast<uint8_t>(c));
    // Keeps the letter's scan code and replaces its character with 1 to 26: Ctrl+C ends in 3.
    if (c >= 'a' && c <= 'z')
        return static_cast<KeyCode>((key_for_char(static_cast<uint8_t>(c)) & 0xFF00) |
                                    (c - 'a' + 1));
    switch (c) {
    case '[':
        return 0x1A1B;
    case '\\':
        return 0x2B1C;
    case ']':
        return 0x1B1D;
    case '6':
        return 0x071E;
    case '-':
        return 0x0C1F;
    // The character is 0 here, but the scan code keeps the result from reading as "no key".
    case '2':
        return 0x0300;
    case ' ':
        return 0x3920;
    default:
        return 0;
    }
}

// The BIOS's shift-flags byte (0040:0017) for the modifier state `m`.
uint8_t sdl_shift_flags(SDL_Keymod m) {
    uint8_t f = 0;
    // The two Shift keys have a bit each, while either Ctrl or either Alt sets the shared one.
    // Left Shift with Caps Lock on gives 0x42.
    if (m & KMOD_RSHIFT) f |= 0x01;
    if (m & KMOD_LSHIFT) f |= 0x02;
    if (m & KMOD_CTRL) f |= 0x04;
    if (m & KMOD_ALT) f |= 0x08;
    if (m & KMOD_SCROLL) f |= 0x10;
    if (m & KMOD_NUM) f |= 0x20;
    if (m & KMOD_CAPS) f |= 0x40;
    return f;
}

unsigned sdl_mods(SDL_Keymod m) {
    unsigned r = 0;
    if (m & KMOD_SHIFT) r |= kShift;
    if (m & KMOD_CTRL) r |= kCtrl;
    // Counting AltGr as Alt would turn the characters it types into Alt combinations.
    if ((m & KMOD_ALT) && !(m & KMOD_MODE)) r |= kAlt;
    return r;
}

char32_t next_utf8(const char*& p) {
    // The caller must not be at the terminating zero, since one byte is always consumed.
    const auto b = static_cast<uint8_t>(*p++);
    if (b < 0x80) return b;
    // The number of continuation bytes the lead byte announces; it also sets how many of the
    // lead's own bits are kept below. E2 82 AC announces 2, starts from 2, and grows to 0x82 and
    // then 0x20AC.
    unsigned len = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    char32_t c = b & (0x3F >> len);
    // A terminating zero is no continuation byte, so a cut-off sequence stops here without running
    // past the end. `len` is then still above 0 and the replacement character is returned, with
    // `p` on the byte that broke the sequence.
    for (; len && (static_cast<uint8_t>(*p) & 0xC0) == 0x80; --len)
        c = (c << 6) | (static_cast<uint8_t>(*p++) & 0x3F);
    return len ? 0xFFFD : c;
}

} // namespace vpc
