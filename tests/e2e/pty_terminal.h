// A program on a pseudo-terminal of its own, the test standing where the terminal emulator
// would: it sets the terminal's size (in cells and pixels), answers the questions the
// program asks the terminal as a given kind of terminal would, and keeps everything the
// program writes.
#pragma once
#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

struct PtyOptions {
    unsigned cols = 80, rows = 30, width_px = 800, height_px = 600;
    std::string cwd;
    std::vector<std::pair<std::string, std::string>> env;
    // What the terminal answers: its primary device attributes, and whether it answers the
    // kitty graphics query.
    std::string attributes = "\x1b[?62;22c";
    bool kitty = false;
};

class PtyTerminal {
public:
    PtyTerminal(const std::string& binary, const PtyOptions& opt);
    // Kills the program if it still runs.
    ~PtyTerminal();
    bool started() const { return pid_ > 0; }
    // All the program has written so far.
    std::string output() const;
    // Bytes typed into the terminal.
    void type(const std::string& bytes);
    // Waits (bounded) for the program to end; its exit code, or -1.
    int wait(int timeout_ms = 10000);

private:
    void read_loop();
    int master_ = -1;
    pid_t pid_ = -1;
    int code_ = -1;
    bool kitty_;
    std::string attributes_;
    mutable std::mutex lock_;
    std::string out_;
    std::thread reader_;
    bool stop_ = false;
};

} // namespace e2e
