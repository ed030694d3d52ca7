// A fresh machine for tests of single routines: virtual clock, headless, a temporary folder as
// drive C, nothing written to the host's streams.
#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/board/machine.h"
#include "platform/host/compose.h"

namespace testing_support {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vistrel-test-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ + "/" + name, std::ios::binary) << content;
    }

private:
    std::string path_;
};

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
