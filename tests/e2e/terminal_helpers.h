// What the end-to-end tests of the terminal with the picture host share: a folder set up for
// the terminal, waits on files the machine writes, the pictures seen through the monitor and
// the bytes on the wire read back from the line's log.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "support/record_reader.h"

#include "program_runner.h"

namespace e2e {

// A run of vistrel in a folder of its own, with a monitor socket, the machine's log in a file
// and the line's traffic logged.
struct TerminalRun {
    Folder dir;
    std::string mon, pc_log, wire_log;
    RunOptions opt;
    // `line`: PC_COM1 without the log option.
    explicit TerminalRun(const std::string& line);
};

// Waits (bounded) until the file holds `text`; its content then, or empty.
std::string wait_in_file(const std::string& path, const std::string& text, int timeout_ms = 15000);

// What follows `after` in the file up to the next blank or line end, once it is there.
std::string word_after(const std::string& path, const std::string& after, int timeout_ms = 15000);

// After a key at a picture: true when the next picture is on the screen (its two beeps have
// sounded and "DONE" shows), false when the terminal went back to text mode or neither came.
bool next_picture(MonitorClient& m);

// The bytes that went each way through the line, from its log: "tx" what the terminal sent.
std::string wire_bytes(const std::string& wire_log, const char* direction);

struct Pixel {
    int index = -1;
    std::array<int, 3> dac{-1, -1, -1};
};
// A pixel of the mode 13h screen, through the monitor.
Pixel screen_pixel(MonitorClient& m, int x, int y);

// The picture's window on the 320 × 200 screen.
constexpr int kLeft = 110, kTop = 50;

// The records the host makes of its built-in pictures, in order, to compare the screen with.
const std::vector<testing_support::ReadRecord>& demo_records();

// Whether a monitor reply says ok.
inline bool ok(const std::string& reply) {
    return reply.find("\"ok\":true") != std::string::npos;
}

} // namespace e2e
