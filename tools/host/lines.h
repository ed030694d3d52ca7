// The lines the host talks over: its standard input and output, a TCP connection either way,
// a serial port. All are opened non-blocking.
#pragma once
#include <cstdint>
#include <string>

#include "tools/host/options.h"

namespace host {

struct OpenLine {
    int rfd = -1;
    int wfd = -1;
    bool owned = true; // closed at the end (standard input and output are not)
    bool serial = false;
    double bps = 0;              // a serial port's speed; 0 where the line has none of its own
    bool delivery_known = false; // line_backlog tells what the other side has taken
    std::string peer;            // for messages
};

// Standard input and output, as the terminal's exec: line gives them.
bool open_stdio(OpenLine& out, std::string& error);
// A connection to a terminal listening with PC_COM1=listen:PORT.
bool open_tcp(const LineChoice& choice, OpenLine& out, std::string& error);
// A serial port at `baud`, 8N1, raw, with RTS/CTS flow control when asked.
bool open_serial(const LineChoice& choice, int baud, bool rtscts, OpenLine& out,
                 std::string& error);
// A listening socket; `address` is where it listens (with the port chosen for port 0).
int open_listener(const LineChoice& choice, std::string& address, std::string& error);
// The listening socket systemd passed the host (socket activation, LISTEN_FDS), or -1: with
// `error` empty when it passed none, else saying what is wrong with what it passed.
int systemd_listener(std::string& address, std::string& error);
// Accepts one waiting connection: its descriptor, or -1 when none is waiting (errno says why).
int accept_line(int listen_fd, std::string& peer);

// Bytes written to the line that its other side has not taken yet, as far as the kernel tells;
// 0 when it does not.
uint64_t line_backlog(int fd);

// Lets a serial port send what it holds before it is closed.
void drain_line(int fd);

} // namespace host
