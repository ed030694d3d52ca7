// The machine's configuration from the environment (PC_DISPLAY, PC_COMn, PC_MONITOR, ...).
#pragma once
#include <string>

#include "platform/board/config.h"

namespace vpc {

// False with a message saying what to set when a variable holds something unusable.
bool config_from_environment(MachineConfig& cfg, std::string& error);

} // namespace vpc
