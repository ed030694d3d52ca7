// The installer run from a shell in a folder of its own (drive C: and the current directory),
// driven through the monitor: keys, the pointer and its buttons, and the screen read back as
// characters and attributes.
#pragma once
#include <sys/types.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace e2e {

struct Cell {
    int ch = -1; // code page 437
    int attr = -1;
    bool operator==(const Cell&) const = default;
};
inline void PrintTo(const Cell& c, std::ostream* os) {
    *os << "{char " << c.ch << ", attr 0x" << std::hex << c.attr << std::dec << "}";
}

// A monitor connection whose replies are read as JSON.
class Monitor {
public:
    explicit Monitor(const std::string& socket_path) : client_(socket_path) {}
    bool connected() const { return client_.connected(); }
    // The reply, or an object with "ok": false when there was none.
    nlohmann::json request(const std::string& line, int timeout_ms = 15000);
    bool ok(const std::string& line, int timeout_ms = 15000) {
        return request(line, timeout_ms).value("ok", false);
    }
    // Waits for `text` (UTF-8, as the screen shows it) to appear.
    bool wait_text(const std::string& text, int ms = 5000);
    std::vector<std::string> lines(); // the text screen as UTF-8
    Cell cell(int col, int row);      // 0-based
    // Moves the pointer onto the middle of text cell (col, row), 0-based, of the 80 x 25
    // screen with 16-line characters.
    bool point_at(int col, int row);
    // A press and a release of `which` ("left", "right") where the pointer is.
    bool click(const char* which = "left");

private:
    MonitorClient client_;
};

struct InstallerRun {
    Folder dir;
    RunOptions opt;
    InstallerRun();
    std::string socket() const { return dir.path() + "/mon.sock"; }
    // Runs `binary` with `script` talking to its monitor; when the script is done the run is
    // given 10 s to end and is then killed.
    RunResult run(const std::function<void(Monitor&)>& script,
                  const std::string& binary = INSTALL_BIN);
};

// Writes an executable shell script `name` into `folder` that records its working directory
// and arguments, one a line in brackets, into `record`, prints a line and exits with `code`.
void write_fake_extractor(const std::string& folder, const std::string& record, int code = 0,
                          const std::string& name = "PKUNZIP.EXE");

std::string read_text(const std::string& path);

} // namespace e2e
