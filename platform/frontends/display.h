// A display frontend: shows what the adapter's buffers hold and feeds the keyboard. It never
// blocks the program thread.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/board/config.h"
#include "platform/board/keyboard_input.h"
#include "platform/board/line_status.h"
#include "platform/board/mouse_input.h"
#include "platform/board/outside.h"
#include "platform/board/screen_view.h"

namespace vpc {

class Clock;
struct Fonts;
class Log;
class Speaker;

// What a display uses of the machine, and nothing else of it: the screen view it draws, the
// ROM fonts, the log, the machine's clock, the speaker it may sound, and a few calls into the
// scheduler. Put together where the machine is (platform/host/compose.cpp).
struct DisplayPorts {
    const ScreenView& screen;
    const Fonts& fonts;
    Log& log;
    Clock& clock;
    Speaker& speaker;
    // The display's deadline or descriptors changed: the machine asks again before it sleeps.
    std::function<void()> reschedule;
    // Waits on the host's descriptors up to `timeout_ms` (-1: until one is ready).
    std::function<void(int timeout_ms)> poll_host;
    // The window's title for `program`: the first line's setting and its carrier.
    std::function<std::string(const std::string& program)> window_title;
    // The carrier the title shows: 1 on, 0 off, -1 with no line attached.
    std::function<int()> title_carrier;
    // A termination signal, as one from outside; whether one has come.
    void (*note_signal)(int sig) = nullptr;
    bool (*signal_pending)() = nullptr;
};

// restore() gives the host terminal back (raw mode, mouse reporting, cursor, alternate
// screen).
class Display : public Frontend {
public:
    // The resident mouse driver plugs in here (nullptr to unplug); pointer input the display
    // receives goes to it, in the pixels of MouseInput::move.
    void set_mouse(MouseInput* mouse) { mouse_ = mouse; }
    // The keyboard's door: every key the display receives goes in through it.
    void set_keyboard(KeyboardInput* keys) { keys_ = keys; }
    // The lines' state the display's status line tells, and the program's way out of its
    // waits ("Esc leaves"; "" when it has none to tell).
    void set_lines(const LineStatusView* lines, std::string way_out) {
        lines_ = lines;
        way_out_ = std::move(way_out);
    }

protected:
    MouseInput* mouse_ = nullptr;
    KeyboardInput* keys_ = nullptr;
    const LineStatusView* lines_ = nullptr;
    std::string way_out_;
};

// The display of that kind; one that cannot be opened falls back (a window to the terminal,
// the terminal to none) and says why in the log.
std::unique_ptr<Display> make_display(const DisplayPorts& ports, DisplayKind kind);

// Each frontend's own constructor; nullptr with `why` set when it cannot be opened here.
// `log`: where the headless display tells the lines' state as it changes (none: not told).
std::unique_ptr<Display> make_no_display(Log* log = nullptr);
std::unique_ptr<Display> make_term_display(const DisplayPorts& ports, std::string& why);
std::unique_ptr<Display> make_sdl_display(const DisplayPorts& ports, std::string& why);

} // namespace vpc
