// The host's command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/picture.h"

namespace host {

// Deliberate departures from the protocol, for tests of the terminal. Each names the picture
// of a session it acts on, counted from 1 (a resend is the same picture); for the extra K and
// the 0FFh, 0 names the first handshake of the session.
struct Faults {
    std::optional<int> bad_checksum; // the checksum one off; the resend that follows is right
    std::optional<int> extra_k;      // a K before the handshake, then the handshake once more
    std::optional<int> send_ff;      // 0FFh in place of the handshake
    std::optional<int> silent;       // half the record, then nothing more
    std::optional<int> oversize;     // a size field one row beyond the terminal's buffer (the
                                     // bytes are sent and summed, so the record stays in step)
};

enum class LineKind { Stdio, Listen, Tcp, Serial };

struct LineChoice {
    LineKind kind = LineKind::Stdio;
    std::string text;   // as given, for messages
    std::string host;   // listen (default 127.0.0.1), tcp
    std::string port;   // listen, tcp (a number; listen:0 takes any free port)
    std::string device; // serial
};

struct Options {
    std::vector<std::string> inputs; // image files and folders, in order
    bool demo = false;
    LineChoice line;
    int baud = 9600;
    bool rtscts = false;
    bool shuffle = false;
    std::optional<uint32_t> seed;
    bool loop = false;
    Framing framing = Framing::Fit;
    std::string preview;     // --preview FILE.png
    std::string save_record; // --save-record FILE
    std::string record;      // --record FILE
    bool list = false;
    double timeout_s = 30;        // for an answer the terminal gives by itself
    double idle_timeout_s = 1800; // for a person at the terminal; 0: no limit
    bool quiet = false;
    std::string log_file;
    Faults faults;
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. On failure `error` says what is wrong and what
// to write instead.
bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error);

// Parses LINE of --line: stdio, listen:[HOST:]PORT, tcp:HOST:PORT or a device path.
bool parse_line_choice(const std::string& text, LineChoice& out, std::string& error);

const char* usage_text();
const char* version_text();

} // namespace host
