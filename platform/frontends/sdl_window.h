// The window on a thread of its own: everything that talks to the window system (drawing,
// events, the window's title and size, the audio device) happens there, so the program thread
// never waits on the X server. The two meet in a few fields under a lock held for a swap of
// buffers: the program thread hands over a new picture, the window's thread hands back what
// the person did, through a descriptor the machine's sleep waits on.
//
// The window's thread sleeps on the X connection and its own wake descriptor; it wakes by
// itself only to blink the cursor and blinking characters (one wake a phase for both, under
// four a second: window_frame.h), and, while the speaker sounds, to open and close the audio
// device. A picture with nothing blinking costs no wake at all.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/keyboard.h"
#include "platform/frontends/window_frame.h"

namespace vpc {

// What the person did in the window, for the program thread.
struct WindowInput {
    enum Kind {
        Key,   // `key` for the BIOS buffer (0: none), the shift flags as they are now
        Mouse, // the pointer at (x, y) in the mouse driver's pixels; `button` changed (or -1)
        Close, // the window was closed
        Log,   // a line for the platform's log
    } kind = Key;
    KeyCode key = 0;
    uint8_t shift_flags = 0;
    bool ctrl_break = false; // Ctrl+Pause
    int x = 0, y = 0, button = -1;
    bool down = false;
    std::string text;
};

// A key event of the window as the keyboard's door takes it: the window knows the modifiers
// and the lock states as they are, and reports every release.
inline KeyStroke window_stroke(const WindowInput& i) {
    KeyStroke k;
    k.key = i.key;
    k.held = i.shift_flags & kShiftHeld;
    k.locks = i.shift_flags & kShiftLocks;
    k.ctrl_break = i.ctrl_break;
    return k;
}

class SdlWindow {
public:
    SdlWindow();
    // Closes the window; waits a bounded time for its thread.
    ~SdlWindow();
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    // Starts the thread and waits (bounded) until the window is open; false with `why` set
    // when it cannot be. `sound` says what became of the audio device ("" when it opened).
    bool open(const std::string& title, std::string& why, std::string& sound);

    // The picture to show next: `f` is swapped with the window's spare buffer.
    void show(WindowFrame& f);
    // Readable when there is input; take_input() clears it.
    int input_fd() const;
    void take_input(std::vector<WindowInput>& out);

    // The speaker (machine time, ns).
    void tone(unsigned hz, uint64_t now);
    void beep(unsigned hz, unsigned ms, uint64_t now);

    // What the two threads share; defined where the window's thread is.
    struct Shared;

private:
    std::shared_ptr<Shared> s_;
    std::thread thread_;
};

} // namespace vpc
