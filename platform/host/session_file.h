// A session file (PC_RECORD, vistrel-host --record): one JSON object a line, so that a person
// can read it and cut it short. The format is described in platform/README.md ("Recording and
// replaying a session").
//
// The first line is the header: the settings that shape the run. Every other line is one
// event at its machine time "t" (nanoseconds since the machine started): bytes a line
// delivered ("rx") or that the UART sent ("tx"), the modem lines, a key, a pointer movement
// or button, a monitor request; the last line is "end" with the exit code and the final
// screen.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/board/line.h"

namespace vpc {

constexpr int kSessionVersion = 1;

// What a replay that does not match its recording ends with.
constexpr int kReplayDiffers = 75;

// One line of a session file, parsed.
struct SessionEvent {
    enum Kind { Rx, Tx, Modem, Key, Move, Button, Monitor } kind = Rx;
    uint64_t t = 0;
    std::string port;          // Rx, Tx, Modem
    std::vector<RxByte> bytes; // Rx (with their error flags), Tx (flags 0)
    ModemLines lines;          // Modem
    uint16_t key = 0;          // Key
    int x = 0, y = 0;          // Move
    int which = 0;             // Button
    bool down = false;         // Button
    std::string text;          // Monitor
};

struct SessionLine {
    std::string setting; // the PC_COMn value as given
    std::string uart = "16550a";
    bool pace = false;
    uint32_t speed = kNominalBps;
};

struct SessionEnd {
    bool present = false;
    uint64_t t = 0;
    int code = 0;
    int mode = 0;
    std::string digest; // of the screen's pixels as shown: screen_digest()
    std::string text;   // the text lines at the end, as the program leaves them
};

struct Session {
    std::string path;
    std::string side =
        "terminal"; // or "host": the picture host's view, bytes seen from the terminal
    std::string program;
    std::string video = "vga";
    std::string display = "none";
    bool mouse = true;
    std::map<std::string, SessionLine> lines; // by port: "COM1"
    std::map<std::string, std::string> files; // drive C:'s files that matter, by name
    std::vector<SessionEvent> events;
    SessionEnd end;
};

// Reads `path`; false with `error` naming the file, the line and what is wrong there.
bool read_session(const std::string& path, Session& out, std::string& error);

// "4142" for AB.
std::string hex_bytes(const uint8_t* p, size_t n);

// Writes a session file as the run goes: buffered, at most kFlushAt bytes held, each write
// one system call. A write that fails (a full disk) is told once, through `report`, and the
// recording stops there; the run goes on.
class SessionWriter {
public:
    static constexpr size_t kFlushAt = 64 * 1024;

    // Opens (truncates) `path`; false with `error` when it cannot be made.
    bool open(const std::string& path, std::string& error);
    ~SessionWriter();

    // The header line, from what the session holds (its events are not written).
    void header(const Session& s);
    void rx(uint64_t t, const std::string& port, const RxByte* b, size_t n);
    void tx(uint64_t t, const std::string& port, const uint8_t* p, size_t n);
    void modem(uint64_t t, const std::string& port, const ModemLines& l);
    void key(uint64_t t, uint16_t code, bool taken);
    void move(uint64_t t, int x, int y);
    void button(uint64_t t, int which, bool down);
    void monitor(uint64_t t, const std::string& text);
    void end(const SessionEnd& e);
    // Writes out what is held; at the end.
    void flush();

    bool failed() const { return error_ != 0; }
    const std::string& path() const { return path_; }
    // Called once, with the message, when writing fails.
    std::function<void(const std::string& message)> report;

private:
    void stamp(uint64_t t);
    void done_line();

    int fd_ = -1;
    int error_ = 0;
    std::string path_;
    std::string buf_;
};

} // namespace vpc
