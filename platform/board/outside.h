// What the board is given from outside: the backends behind its lines, its monitor and its
// display. The board knows them only through these interfaces; which ones a machine gets is
// decided where it is put together (platform/host/compose.h).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/board/config.h"
#include "platform/board/line.h"
#include "platform/board/peripheral.h"

namespace vpc {

class Machine;

// A frontend the machine holds: a display or the monitor.
class Frontend : public Peripheral {
public:
    // Gives the host terminal back (raw mode, the alternate screen, the cursor).
    virtual void restore() {}
    // The program is ending with `code`.
    virtual void program_exited(int /*code*/) {}
    // A request waits to be served; called at a polling safe point.
    virtual void serve() {}
    // The program has ended by itself: a window keeps its last screen readable until the
    // person closes it (a termination signal ends the wait as well).
    virtual void hold_until_closed() {}
};

struct Outside {
    // Parses a PC_COMn value; false with `error` saying what to write instead.
    std::function<bool(const std::string& text, LineSpec& out, std::string& error)> parse_line;
    // Makes the backend a parsed setting names, not yet started; throws BootError.
    std::function<std::unique_ptr<LineBackend>(const LineSpec&, const LineContext&)> make_line;
    // The monitor on the socket `path`, and the display of the kind asked for (one that cannot
    // be opened falls back and says why).
    std::function<std::unique_ptr<Frontend>(Machine&, const std::string& path)> make_monitor;
    std::function<std::unique_ptr<Frontend>(Machine&, DisplayKind)> make_display;
};

} // namespace vpc
