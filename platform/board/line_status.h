// A line's state as the person is told it: read-only, kept by the line itself (line.h), for
// the displays' status lines and the headless log. The programs never see it.
#pragma once
#include <string>

namespace vpc {

struct LineStatus {
    enum State {
        Absent,  // no UART attached at that address
        Waiting, // carrier on, nothing has come from the peer yet
        Talking, // carrier on, the peer has sent
        Ended,   // carrier off: `message` says why
    } state = Absent;
    // "waiting for the host...", "host exited with status 1: cannot find ~/Pictures",
    // "carrier lost"; empty while talking.
    std::string message;
    bool operator==(const LineStatus&) const = default;
};

// The lines of COM1 to COM4 (port 0 to 3), for frontends that show them.
struct LineStatusView {
    virtual ~LineStatusView() = default;
    virtual LineStatus status(int port) const = 0;
};

} // namespace vpc
