// A display frontend: shows what the adapter's buffers hold and feeds the keyboard. It never
// blocks the program thread.
#pragma once
#include <memory>
#include <string>

#include "platform/board/config.h"
#include "platform/board/mouse_input.h"
#include "platform/board/outside.h"

namespace vpc {

class Machine;

// restore() gives the host terminal back (raw mode, mouse reporting, cursor, alternate
// screen).
class Display : public Frontend {
public:
    // The resident mouse driver plugs in here (nullptr to unplug); pointer input the display
    // receives goes to it, in the pixels of MouseInput::move.
    void set_mouse(MouseInput* mouse) { mouse_ = mouse; }

protected:
    MouseInput* mouse_ = nullptr;
};

// The display of that kind; one that cannot be opened falls back (a window to the terminal,
// the terminal to none) and says why in the log.
std::unique_ptr<Display> make_display(Machine& m, DisplayKind kind);

// Each frontend's own constructor; nullptr with `why` set when it cannot be opened here.
std::unique_ptr<Display> make_no_display();
std::unique_ptr<Display> make_term_display(Machine& m, std::string& why);
std::unique_ptr<Display> make_sdl_display(Machine& m, std::string& why);

} // namespace vpc
