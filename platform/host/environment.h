// The machine's configuration from the environment (PC_DISPLAY, PC_COMn, PC_MONITOR, ...).
#pragma once
#include <string>
#include <vector>

#include "platform/board/config.h"

namespace vpc {

// False with a message saying what to set when a variable holds something unusable.
bool config_from_environment(MachineConfig& cfg, std::string& error);

// The PC_ variables of the environment that are no setting of the machine (a PC_COM5, a
// misspelt name), each as a warning that names the known ones.
std::vector<std::string> unknown_settings();

} // namespace vpc
