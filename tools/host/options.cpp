/*
 * Turns the program's arguments into an Options value, checked as far as that can be done without
 * opening a file or a line. parse_options walks the arguments once, left to right, and small
 * parsers for whole numbers, seconds, faults and lines take the values apart. Failure travels back
 * as false with the message in `error`, which the caller prints; nothing here writes output or
 * exits. Checks that span several options come after the walk, so they do not depend on the order
 * given. After a failure the result may be half filled and is not for use.
 */
#include "tools/host/options.h"

#include <charconv>
#include <cstdlib>

namespace host {

namespace {

const char kUsage[] =
    R"(Usage: vistrel-host [OPTION]... [IMAGE|FOLDER]...
       vistrel-host --demo [OPTION]...

A picture host for the vistrel terminal. It holds the host side of a session: the
handshake, a short text menu in the terminal's talkback mode, then the pictures, one
record each, resent when the terminal finds a bad checksum. It reads PNG, JPEG, GIF
(the first frame), BMP, TGA and PPM/PGM files, fits each to the terminal's 100-pixel
window (tall pixels of mode 13h allowed for, at most 120 rows) and reduces it to 256
colours with dithering. A folder stands for the image files in it, by name.

Pictures:
  --demo               built-in pictures: gradients, a colour wheel, a fractal and
                       a test card of all 256 palette entries
  --shuffle            in a random order (each session its own); --seed N repeats one
  --loop               start again after the last picture instead of ending
  --fit                a picture taller than 120 rows is shrunk to fit, between dark
                       bars (the default)
  --crop               such a picture is cut to fill the window instead
  --list               print the pictures in order and exit

Lines (named as the terminal's PC_COM1 names them):
  --line stdio         standard input and output, the default; the terminal starts the
                       host itself: PC_COM1='exec:vistrel-host --demo'
  --line listen:[HOST:]PORT
                       serve every terminal that connects, each in its own session
                       (HOST defaults to 127.0.0.1; port 0 takes any free port and the
                       host says which); for PC_COM1=tcp:HOST:PORT
  --line tcp:HOST:PORT connect to a terminal started with PC_COM1=listen:PORT
  --line /dev/ttyXXX   a serial port, 8N1, at --baud N (default 9600); --rtscts for
                       RTS/CTS flow control. Start the terminal first: it waits for the
                       host's handshake.

Without a line, for a look at the pictures:
  --preview FILE.png   write each picture as the terminal will show it (5 x 6 screen
                       pixels each, as a VGA shows mode 13h) and exit
  --save-record FILE   write each picture's record, byte for byte, and exit
  --record FILE        write the first session as the terminal replays it (replay:FILE)
                       (several pictures: FILE-1, FILE-2 ... before the extension)

Messages:
  --quiet              no progress lines and no summary, only errors and the
                       address a listener took
  --log FILE           every event of every session, with times
  --timeout S          give up a session when the terminal has not answered a
                       handshake, or taken what the host sent, for S seconds
                       (default 30)
  --idle-timeout S     ... or when the person at it has done nothing for S seconds
                       (default 1800; 0: never)

For tests of the terminal (N: the Nth picture of a session; 0: the first handshake):
  --fault bad-checksum:N   the checksum one off (the resend is right)
  --fault extra-k:N        a K before the handshake, then the handshake once more
  --fault ff:N             0FFh in place of the handshake
  --fault silent:N         half the record, then nothing
  --fault oversize:N       a size field one row beyond the terminal's 12,000 bytes

  --help               this text
  --version            the version

In the talkback menu: V views the pictures, L lists them, Q ends the link.
Exit codes: 0 the session ended in order, 1 a session failed (time-out, hang-up in the
middle, a line error) or a picture could not be made, 2 a wrong command line or a line
that cannot be opened. More in the README.
)";

// True only when the whole text is one number from lo to hi. from_chars skips no spaces and takes
// no plus sign; it stops at the first character that does not fit, so "80x" fails on the end
// pointer, while empty and overflowing text fail on the error code. `out` may be written even when
// the result is false.
bool parse_int(const std::string& text, long long lo, long long hi, long long& out) {
    const char* b = text.data();
    const char* e = b + text.size();
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && out >= lo && out <= hi;
}

// strtod takes fractions and exponents, so "1.5" and "1e3" are both good. It reads empty text as 0
// with the end pointer on the terminator, hence the separate test for that. "nan" fails because
// its comparisons are false, and "inf" fails the upper limit.
bool parse_seconds(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && out >= 0 && out < 1e7;
}

bool parse_fault(const std::string& text, Faults& f, std::string& error) {
    const size_t colon = text.find(':');
    // Without a colon substr takes the whole text, so a bare "silent" still finds its entry below
    // and gets the message that shows how to write N, not the one for an unknown fault.
    const std::string kind = text.substr(0, colon);
    struct Kind {
        const char* name;
        std::optional<int> Faults::*field;
        // The lowest N allowed: 0 for the faults that can act on the first handshake, 1 for those
        // that need a picture's record. So "ff:0" is accepted and "silent:0" is refused.
        long long first;
    };
    static const Kind kKinds[] = {{"bad-checksum", &Faults::bad_checksum, 1},
                                  {"extra-k", &Faults::extra_k, 0},
                                  {"ff", &Faults::send_ff, 0},
                                  {"silent", &Faults::silent, 1},
                                  {"oversize", &Faults::oversize, 1}};
    for (const Kind& k : kKinds) {
        if (kind != k.name) continue;
        long long n = 0;
        if (colon == std::string::npos || !parse_int(text.substr(colon + 1), k.first, 1 << 30, n)) {
            error = "--fault " + text + ": write " + k.name + ":N with N the picture, from " +
                    std::to_string(k.first);
            return false;
        }
        f.*k.field = static_cast<int>(n);
        return true;
    }
    error = "--fault " + text +
            ": not a fault; the faults are bad-checksum, extra-k, ff, silent and oversize";
    return false;
}

// HOST:PORT or, where `host_optional`, PORT alone.
bool split_host_port(const std::string& rest, bool host_optional, std::string& host,
                     std::string& port) {
    // The last colon divides the two, so that the colons of an IPv6 address stay in the host:
    // "[::1]:8023" gives "[::1]" and "8023", and the brackets are then taken off to leave "::1".
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        if (!host_optional) return false;
        // `host` is left as it came, so the default the caller put there beforehand stands.
        port = rest;
    } else {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty()) return false;
    }
    long long n = 0;
    return parse_int(port, 0, 65535, n);
}

} // namespace

bool parse_line_choice(const std::string& text, LineChoice& out, std::string& error) {
    // Starts afresh, so that a second --line keeps no host, port or device from the first.
    out = LineChoice{};
    out.text = text;
    if (text == "stdio" || text == "-") {
        out.kind = LineKind::Stdio;
        return true;
    }
    if (text.rfind("listen:", 0) == 0) {
        out.kind = LineKind::Listen;
        out.host = "127.0.0.1";
        if (!split_host_port(text.substr(7), true, out.host, out.port)) {
            error = "--line " + text + ": write listen:PORT or listen:HOST:PORT (PORT 0 to 65535)";
            return false;
        }
        return true;
    }
    if (text.rfind("tcp:", 0) == 0) {
        out.kind = LineKind::Tcp;
        // Port 0 lets a listener take any free port, but there is nothing to connect to at that
        // number, so "0" passes split_host_port and is refused here.
        if (!split_host_port(text.substr(4), false, out.host, out.port) || out.port == "0") {
            error = "--line " + text + ": write tcp:HOST:PORT (PORT 1 to 65535)";
            return false;
        }
        return true;
    }
    if (text.rfind("/dev/", 0) == 0) {
        out.kind = LineKind::Serial;
        out.device = text;
        return true;
    }
    error = "--line " + text +
            ": not a line; write stdio, listen:[HOST:]PORT, tcp:HOST:PORT or /dev/ttyXXX";
    return false;
}

bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error) {
    out = Options{};
    // Remembers that --baud or --rtscts was given at all. The stored values cannot tell: "--baud
    // 9600" leaves the same number as no option.
    bool serial_setting = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The value of an option that takes one: the next argument, or after "=".
        std::string name = a, value;
        bool has_value = false;
        // Only an argument that begins with two dashes is split, and at its first "=": "--seed=5"
        // gives "--seed" and "5", while a picture called "a=b.png" stays whole.
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            name = a.substr(0, a.find('='));
            value = a.substr(a.find('=') + 1);
            has_value = true;
        }
        // Taking the next argument moves i on, so the loop does not read the value again as an
        // option or a picture. The value may begin with a dash, which is what lets "--line -"
        // through.
        auto take = [&](std::string& v) {
            if (has_value) {
                v = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = name + " needs a value: see --help";
                return false;
            }
            v = args[++i];
            return true;
        };
        auto flag = [&](bool& f) {
            if (has_value) {
                error = name + " takes no value";
                return false;
            }
            f = true;
            return true;
        };
        std::string v;
        if (name == "--help" || name == "-h") {
            if (!flag(out.help)) return false;
        } else if (name == "--version") {
            if (!flag(out.version)) return false;
        } else if (name == "--demo") {
            if (!flag(out.demo)) return false;
        } else if (name == "--shuffle") {
            if (!flag(out.shuffle)) return false;
        } else if (name == "--loop") {
            if (!flag(out.loop)) return false;
        } else if (name == "--list") {
            if (!flag(out.list)) return false;
        } else if (name == "--quiet" || name == "-q") {
            if (!flag(out.quiet)) return false;
        } else if (name == "--rtscts") {
            if (!flag(out.rtscts)) return false;
            serial_setting = true;
        } else if (name == "--fit" || name == "--crop") {
            // A throwaway target: flag is called only to refuse a value such as "--fit=1". Of
            // several --fit and --crop the last one wins.
            bool set = false;
            if (!flag(set)) return false;
            out.framing = name == "--fit" ? Framing::Fit : Framing::Crop;
        } else if (name == "--seed") {
            long long n = 0;
            if (!take(v)) return false;
            if (!parse_int(v, 0, 0xFFFFFFFFLL, n)) {
                error = "--seed " + v + ": write a whole number from 0 to 4294967295";
                return false;
            }
            out.seed = static_cast<uint32_t>(n);
        } else if (name == "--line") {
            if (!take(v) || !parse_line_choice(v, out.line, error)) return false;
        } else if (name == "--baud") {
            long long n = 0;
            if (!take(v)) return false;
            if (!parse_int(v, 50, 4000000, n)) {
                error = "--baud " + v + ": write a rate in bit/s, such as 9600 or 19200";
                return false;
            }
            out.baud = static_cast<int>(n);
            serial_setting = true;
        } else if (name == "--preview") {
            if (!take(out.preview)) return false;
        } else if (name == "--save-record") {
            if (!take(out.save_record)) return false;
        } else if (name == "--record") {
            if (!take(out.record)) return false;
        } else if (name == "--log") {
            if (!take(out.log_file)) return false;
        } else if (name == "--timeout" || name == "--idle-timeout") {
            double s = 0;
            if (!take(v)) return false;
            // Zero is refused for --timeout alone; for --idle-timeout it means no limit.
            if (!parse_seconds(v, s) || (name == "--timeout" && s == 0)) {
                error = name + " " + v + ": write a number of seconds" +
                        (name == "--timeout" ? ", more than 0" : ", or 0 for no limit");
                return false;
            }
            (name == "--timeout" ? out.timeout_s : out.idle_timeout_s) = s;
        } else if (name == "--fault") {
            if (!take(v) || !parse_fault(v, out.faults, error)) return false;
        } else if (a == "--") {
            // Everything after "--" is a picture or folder, even a name such as "-cat.png" that
            // would otherwise be refused as an unknown option. This loop uses up the arguments, so
            // the outer one ends as well.
            for (++i; i < args.size(); ++i)
                out.inputs.push_back(args[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a + ": see --help";
            return false;
        } else {
            out.inputs.push_back(a);
        }
    }
    // Help and version need no pictures, so they return before the checks below. A bad argument
    // anywhere on the command line has already failed by now, even after --help.
    if (out.help || out.version) return true;
    if (out.inputs.empty() && !out.demo) {
        error = "no pictures: give image files or folders, or --demo for the built-in ones";
        return false;
    }
    // Waits until the whole command line is read, so that --baud may stand before or after the
    // --line it belongs to.
    if (out.line.kind != LineKind::Serial && serial_setting) {
        error = "--baud and --rtscts are for a serial port: give --line /dev/ttyXXX too";
        return false;
    }
    return true;
}

const char* usage_text() {
    return kUsage;
}

const char* version_text() {
    // VISTREL_VERSION has to be a string literal, since the three pieces are joined by standing
    // next to each other.
    return "vistrel-host " VISTREL_VERSION "\n";
}

} // namespace host
