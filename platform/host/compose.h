// Where a machine is put together: the board with the host's line backends, the monitor and
// the display its configuration names.
#pragma once
#include <memory>
#include <string>

#include "platform/board/machine.h"

namespace vpc {

// Every backend, the monitor and the displays, as the programs get them.
Outside standard_outside();

// The window's title: `program`, then the first COM port's setting and its carrier as the
// UART last took it. Looking changes nothing: no line is asked, no wire log written.
std::string window_title(const Machine& m, const std::string& program);
// The carrier the title shows: 1 on, 0 off, -1 when no line is attached. A display that
// finds it changed sets the title again, whether or not the screen changed.
int title_carrier(const Machine& m);

// A machine with standard_outside().
std::unique_ptr<Machine> make_machine(const MachineConfig& cfg);

} // namespace vpc
