// Runs a whole program as a child process, the way a user starts it from a shell: its own
// folder, its environment, standard output and error captured, a bound on its run time.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace e2e {

struct RunOptions {
    std::vector<std::string> args; // after the program's name
    std::string cwd;
    // Added to PATH=/usr/local/bin:/usr/bin:/bin, HOME=/tmp and PC_DISPLAY=none, each of which
    // a variable of the same name replaces.
    std::vector<std::pair<std::string, std::string>> env;
    int timeout_ms = 30000;
    // Called once the child runs (it may send signals, talk to the monitor, be a peer).
    std::function<void(pid_t)> during;
};

struct RunResult {
    int code = -1; // exit code, or 128 + signal
    bool timed_out = false;
    std::string out;
    std::string err;
    double seconds = 0;
    long peak_rss_kb = 0; // the most memory the program held at once
};

RunResult run_program(const std::string& binary, const RunOptions& opt);

// A folder of its own for one run, removed afterwards.
using Folder = testing_support::TempDir;

// A connected client of a monitor socket: one request line, one reply line.
class MonitorClient {
public:
    // Waits (bounded) for the socket to appear and connects.
    explicit MonitorClient(const std::string& path, int wait_ms = 10000);
    ~MonitorClient();
    bool connected() const { return fd_ >= 0; }
    std::string request(const std::string& line, int timeout_ms = 15000);
    // Sends what the socket takes at once, without waiting; the number of bytes taken.
    size_t send_some(const std::string& bytes);

private:
    int fd_ = -1;
    std::string buf_;
};

} // namespace e2e
