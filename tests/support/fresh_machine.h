// A fresh machine for tests of single routines: virtual clock, headless, a temporary folder as
// drive C, nothing written to the host's streams.
#pragma once
#include <memory>
#include <string>

#include "platform/board/machine.h"
#include "platform/host/compose.h"
#include "temp_dir.h"

namespace testing_support {

inline vpc::MachineConfig test_config(const std::string& drive_c) {
    vpc::MachineConfig cfg;
    cfg.virtual_clock = true;
    cfg.display = vpc::DisplayKind::None;
    cfg.drive_c = drive_c;
    cfg.mirror_stderr = false;
    cfg.print_screen_at_exit = false;
    cfg.log_path = "/dev/null";
    return cfg;
}

} // namespace testing_support
