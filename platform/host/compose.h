// Where a machine is put together: the board with the host's line backends, the monitor and
// the display its configuration names.
#pragma once
#include <memory>

#include "platform/board/machine.h"

namespace vpc {

// Every backend, the monitor and the displays, as the programs get them.
Outside standard_outside();

// A machine with standard_outside().
std::unique_ptr<Machine> make_machine(const MachineConfig& cfg);

} // namespace vpc
