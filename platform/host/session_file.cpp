/*
 * Turns session files into Session values and writes them back out, one JSON object a line.
 * Reading goes through read_session, which hands the first filled line to parse_header, a line
 * with "end" to parse_end and the others to parse_event, and stops at the first error. Writing
 * goes through SessionWriter, whose event methods share one pattern: stamp() opens the object with
 * its time, the method appends its own fields, and done_line() closes it and flushes once enough
 * is held. The order a readable file needs is open, header, events in time order, then end. A
 * write error is sticky: from then on the event methods return without adding anything.
 */
#include "platform/host/session_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vpc {

namespace {

using nlohmann::json;

// Gives 0 to 15 for a digit in either case and -1 for other characters, so parse_hex can tell a
// bad digit from a zero.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads two digits a byte, high digit first: "4142" gives 0x41 (4 * 16 + 1) and 0x42, each with
// flags 0. An empty string succeeds with no bytes, so a caller that needs some must check for that
// itself. After a bad digit `out` keeps the bytes before it; use it only when the result is true.
bool parse_hex(const std::string& s, std::vector<RxByte>& out) {
    if (s.size() % 2) return false;
    out.clear();
    out.reserve(s.size() / 2);
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(RxByte{static_cast<uint8_t>(hi * 16 + lo), 0});
    }
    return true;
}

// The reverse of parse_modem: the lines that are on, in a fixed order with one space between. With
// all four off the result is an empty string, which parse_modem reads back as all off.
std::string modem_words(const ModemLines& l) {
    std::string s;
    const auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!s.empty()) s += ' ';
        s += name;
    };
    add(l.dcd, "dcd");
    add(l.cts, "cts");
    add(l.dsr, "dsr");
    add(l.ri, "ri");
    return s;
}

bool parse_modem(const std::string& s, ModemLines& l) {
    // Lines not named are off, so each modem event carries the whole state and not a change to the
    // previous one.
    l = {};
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find(' ', at);
        if (end == std::string::npos) end = s.size();
        const std::string w = s.substr(at, end - at);
        if (w == "dcd")
            l.dcd = true;
        else if (w == "cts")
            l.cts = true;
        else if (w == "dsr")
            l.dsr = true;
        else if (w == "ri")
            l.ri = true;
        else if (!w.empty())
            return false;
        // Steps past the space. For "dcd cts" `at` goes 0, 4, 8, and 8 is past the length of 7,
        // which ends the loop. Doubled spaces give empty words, which are skipped.
        at = end + 1;
    }
    return true;
}

// One event line; false with `error` saying what is wrong with it.
bool parse_event(const json& j, SessionEvent& e, std::string& error) {
    // Only a non-negative whole number passes; a negative or fractional time is refused here,
    // before the conversion to uint64_t.
    if (!j.contains("t") || !j["t"].is_number_unsigned()) {
        error = "an event needs its time \"t\" in nanoseconds";
        return false;
    }
    e.t = j["t"].get<uint64_t>();
    // Shared by the kinds that belong to a serial line; it sets `error` itself, so callers just
    // return false.
    const auto port = [&]() -> bool {
        if (!j.contains("port") || !j["port"].is_string()) {
            error = "a line's event needs its \"port\", as in \"COM1\"";
            return false;
        }
        e.port = j["port"].get<std::string>();
        return true;
    };
    // The kind is chosen by which key is present, tested in a fixed order; a line holding both rx
    // and tx is read as rx.
    if (j.contains("rx") || j.contains("tx")) {
        const bool rx = j.contains("rx");
        e.kind = rx ? SessionEvent::Rx : SessionEvent::Tx;
        const json& v = j[rx ? "rx" : "tx"];
        if (!port()) return false;
        if (!v.is_string() || !parse_hex(v.get<std::string>(), e.bytes) || e.bytes.empty()) {
            error = std::string(rx ? "rx" : "tx") + " holds the bytes in hex, two digits each";
            return false;
        }
        if (rx && j.contains("flags")) {
            // The flags use the same hex form as the bytes, so parse_hex reads them into a spare
            // vector whose `data` members are really the flags. With rx "4142" and flags "0010",
            // 0x41 gets flags 0 and 0x42 gets 0x10. The lengths must match, because the two are
            // paired by index.
            std::vector<RxByte> flags;
            if (!j["flags"].is_string() || !parse_hex(j["flags"].get<std::string>(), flags) ||
                flags.size() != e.bytes.size()) {
                error = "flags holds one hex byte of error flags for each byte of rx";
                return false;
            }
            for (size_t i = 0; i < flags.size(); ++i)
                e.bytes[i].flags = flags[i].data;
        }
        return true;
    }
    if (j.contains("modem")) {
        e.kind = SessionEvent::Modem;
        if (!port()) return false;
        if (!j["modem"].is_string() || !parse_modem(j["modem"].get<std::string>(), e.lines)) {
            error = "modem lists the lines that are on: dcd, cts, dsr, ri";
            return false;
        }
        return true;
    }
    if (j.contains("key")) {
        e.kind = SessionEvent::Key;
        std::vector<RxByte> b;
        // The length test comes before parse_hex and ensures that b[0] and b[1] exist below.
        if (!j["key"].is_string() || j["key"].get<std::string>().size() != 4 ||
            !parse_hex(j["key"].get<std::string>(), b)) {
            error = "key is the scan code and character in four hex digits, as in \"1c0d\"";
            return false;
        }
        // High byte first, as SessionWriter::key writes it: "1c0d" becomes 0x1c << 8 | 0x0d =
        // 0x1c0d.
        e.key = static_cast<uint16_t>(b[0].data << 8 | b[1].data);
        return true;
    }
    if (j.contains("move")) {
        e.kind = SessionEvent::Move;
        const json& v = j["move"];
        if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() ||
            !v[1].is_number_integer()) {
            error = "move is the pixel [x, y]";
            return false;
        }
        e.x = v[0].get<int>();
        e.y = v[1].get<int>();
        return true;
    }
    if (j.contains("button")) {
        e.kind = SessionEvent::Button;
        if (!j["button"].is_number_integer() || !j.contains("down") || !j["down"].is_boolean()) {
            error = "button is 0, 1 or 2 with \"down\" true or false";
            return false;
        }
        e.which = j["button"].get<int>();
        e.down = j["down"].get<bool>();
        return true;
    }
    if (j.contains("monitor")) {
        e.kind = SessionEvent::Monitor;
        if (!j["monitor"].is_string()) {
            error = "monitor is the request as text";
            return false;
        }
        e.text = j["monitor"].get<std::string>();
        return true;
    }
    error = "not an event: an event has rx, tx, modem, key, move, button or monitor";
    return false;
}

bool parse_header(const json& j, Session& s, std::string& error) {
    if (!j.contains("vistrel_session") || !j["vistrel_session"].is_number_integer()) {
        error = "not a session file: its first line has no \"vistrel_session\" version";
        return false;
    }
    // The version must match exactly, and it is checked before the other fields so that a file in
    // another format is refused for its version and not for some field.
    if (j["vistrel_session"].get<int>() != kSessionVersion) {
        error = "a session file of version " + j["vistrel_session"].dump() +
                "; this machine reads version " + std::to_string(kSessionVersion);
        return false;
    }
    // value() gives the default when a field is absent but throws when its type is wrong, so a
    // short header is accepted and a mistyped one ends in the catch below.
    try {
        s.side = j.value("side", "terminal");
        s.program = j.value("program", "");
        s.video = j.value("video", "vga");
        s.display = j.value("display", "none");
        s.mouse = j.value("mouse", true);
        if (j.contains("lines"))
            for (const auto& [port, v] : j["lines"].items()) {
                SessionLine l;
                l.setting = v.value("setting", "");
                l.uart = v.value("uart", "16550a");
                l.pace = v.value("pace", false);
                l.speed = v.value("speed", kNominalBps);
                s.lines[port] = l;
            }
        if (j.contains("files"))
            for (const auto& [name, v] : j["files"].items())
                s.files[name] = v.get<std::string>();
    } catch (const json::exception& e) {
        error = std::string("the header has a field of the wrong type: ") + e.what();
        return false;
    }
    if (s.side != "terminal" && s.side != "host") {
        error = "side is \"terminal\" or \"host\", not \"" + s.side + "\"";
        return false;
    }
    return true;
}

// "t" and "end" are required, since at() throws without them; the screen fields may be left out.
// Setting `present` is what makes read_session refuse further lines.
bool parse_end(const json& j, SessionEnd& e, std::string& error) {
    try {
        e.present = true;
        e.t = j.at("t").get<uint64_t>();
        e.code = j.at("end").get<int>();
        e.mode = j.value("mode", 0);
        e.digest = j.value("digest", "");
        e.text = j.value("text", "");
    } catch (const json::exception& x) {
        error = std::string("the end needs \"t\" and the exit code \"end\": ") + x.what();
        return false;
    }
    return true;
}

// Appends the text quoted and escaped. With the `replace` handler, bytes that are not valid UTF-8
// become the replacement character; the default handler would throw in the middle of a recording.
void append_json_string(std::string& out, const std::string& s) {
    out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string hex_bytes(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = kDigits[p[i] >> 4];
        s[2 * i + 1] = kDigits[p[i] & 15];
    }
    return s;
}

bool read_session(const std::string& path, Session& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the session " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    // Everything is gathered in a local session and moved to `out` at the very end, so a failed
    // read leaves the caller's session as it was.
    Session s;
    s.path = path;
    std::string text;
    size_t n = 0;
    bool have_header = false;
    while (std::getline(in, text)) {
        // Blank lines are counted too, so the number in an error message is the one an editor
        // shows.
        ++n;
        const auto fail = [&](const std::string& why) {
            error = path + ":" + std::to_string(n) + ": " + why;
            return false;
        };
        if (text.empty()) continue;
        if (s.end.present) return fail("a line after the end");
        // With exceptions turned off, bad JSON comes back as a discarded value, tested on the next
        // line.
        json j = json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return fail("not a JSON object");
        std::string why;
        if (!have_header) {
            if (!parse_header(j, s, why)) return fail(why);
            have_header = true;
            continue;
        }
        // Tested before parse_event, which knows no "end" and would refuse the line. A file
        // without an end line is still accepted, with `end.present` left false.
        if (j.contains("end")) {
            if (!parse_end(j, s.end, why)) return fail(why);
            continue;
        }
        SessionEvent e;
        if (!parse_event(j, e, why)) return fail(why);
        // Equal times are allowed, and such events keep their order in the file.
        if (!s.events.empty() && e.t < s.events.back().t)
            return fail("an event earlier than the one before it");
        s.events.push_back(std::move(e));
    }
    if (!have_header) {
        error = path + ": empty: a session file begins with its header line";
        return false;
    }
    out = std::move(s);
    return true;
}

// ---- writing ------------------------------------------------------------------------------

bool SessionWriter::open(const std::string& p, std::string& error) {
    // An existing file is emptied at once. O_CLOEXEC keeps the descriptor from programs started
    // later, and O_NOCTTY keeps a terminal given as the path from becoming the controlling one.
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error = "cannot write the session " + p + " (" + std::strerror(errno) +
                "): give a file in a folder you can write to";
        return false;
    }
    path_ = p;
    // The size is tested only after a line has been appended, so the buffer can pass kFlushAt by
    // one line; the extra room spares a reallocation for lines of ordinary length.
    buf_.reserve(kFlushAt + 4096);
    return true;
}

// Closes without writing out buf_, so end() or flush() must have run before, or the lines still
// held are lost.
SessionWriter::~SessionWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void SessionWriter::header(const Session& s) {
    json h;
    h["vistrel_session"] = kSessionVersion;
    h["side"] = s.side;
    h["program"] = s.program;
    h["video"] = s.video;
    h["display"] = s.display;
    h["mouse"] = s.mouse;
    json lines = json::object();
    for (const auto& [port, l] : s.lines)
        lines[port] = {
            {"setting", l.setting}, {"uart", l.uart}, {"pace", l.pace}, {"speed", l.speed}};
    h["lines"] = lines;
    json files = json::object();
    for (const auto& [name, text] : s.files)
        files[name] = text;
    h["files"] = files;
    std::string d = h.dump(-1, ' ', false, json::error_handler_t::replace);
    d.pop_back(); // done_line() closes it
    buf_ += d;
    done_line();
}

// Leaves the object open, as in {"t":1500, so each field that follows starts with its own comma.
// The longest uint64_t has 20 digits and fits the buffer, so the result needs no error check.
void SessionWriter::stamp(uint64_t t) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, t);
    buf_.append("{\"t\":", 5);
    buf_.append(b, static_cast<size_t>(r.ptr - b));
}

namespace {
// Appends each byte `at(i)` of `n` as two hex digits, in place.
template <class At> void append_hex(std::string& out, size_t n, At at) {
    static const char kDigits[] = "0123456789abcdef";
    const size_t from = out.size();
    out.resize(from + 2 * n);
    // Taken after the resize, which may move the string's storage.
    char* p = out.data() + from;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = at(i);
        p[2 * i] = kDigits[v >> 4];
        p[2 * i + 1] = kDigits[v & 15];
    }
}
} // namespace

// The port name goes in unescaped, so it must hold no quote or backslash. `n` must be at least 1
// for the line to be read back, as parse_event refuses empty bytes.
void SessionWriter::rx(uint64_t t, const std::string& port, const RxByte* b, size_t n) {
    if (failed()) return;
    stamp(t);
    buf_.append(",\"port\":\"").append(port).append("\",\"rx\":\"");
    append_hex(buf_, n, [&](size_t i) { return b[i].data; });
    buf_ += '"';
    bool flags = false;
    for (size_t i = 0; i < n; ++i)
        flags = flags || b[i].flags;
    // Flags are written only when some byte has one, and then for all the bytes, as the reader
    // demands equal lengths. Without the field it leaves them at 0.
    if (flags) {
        buf_.append(",\"flags\":\"");
        append_hex(buf_, n, [&](size_t i) { return b[i].flags; });
        buf_ += '"';
    }
    done_line();
}

void SessionWriter::tx(uint64_t t, const std::string& port, const uint8_t* p, size_t n) {
    if (failed()) return;
    stamp(t);
    buf_.append(",\"port\":\"").append(port).append("\",\"tx\":\"");
    append_hex(buf_, n, [&](size_t i) { return p[i]; });
    buf_ += '"';
    done_line();
}

void SessionWriter::modem(uint64_t t, const std::string& port, const ModemLines& l) {
    if (failed()) return;
    stamp(t);
    buf_ += ",\"port\":\"" + port + "\",\"modem\":\"" + modem_words(l) + '"';
    done_line();
}

void SessionWriter::key(uint64_t t, uint16_t code, bool taken) {
    if (failed()) return;
    stamp(t);
    const uint8_t b[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    buf_ += ",\"key\":\"" + hex_bytes(b, 2) + '"';
    // parse_event does not look at this mark; the line reads back as a plain key event.
    if (!taken) buf_ += ",\"dropped\":true";
    done_line();
}

void SessionWriter::move(uint64_t t, int x, int y) {
    if (failed()) return;
    stamp(t);
    buf_ += ",\"move\":[" + std::to_string(x) + "," + std::to_string(y) + "]";
    done_line();
}

void SessionWriter::button(uint64_t t, int which, bool down) {
    if (failed()) return;
    stamp(t);
    buf_ += ",\"button\":" + std::to_string(which) + ",\"down\":" + (down ? "true" : "false");
    done_line();
}

void SessionWriter::monitor(uint64_t t, const std::string& text) {
    if (failed()) return;
    stamp(t);
    buf_ += ",\"monitor\":";
    append_json_string(buf_, text);
    done_line();
}

// The digest goes in unescaped, unlike the text, which can hold any character. The flush matters
// because a short recording may never have reached kFlushAt.
void SessionWriter::end(const SessionEnd& e) {
    if (failed()) return;
    stamp(e.t);
    buf_ += ",\"end\":" + std::to_string(e.code) + ",\"mode\":" + std::to_string(e.mode) +
            ",\"digest\":\"" + e.digest + "\",\"text\":";
    append_json_string(buf_, e.text);
    done_line();
    flush();
}

// Flushing from here happens only after a complete line, so the buffer starts again at the
// beginning of one.
void SessionWriter::done_line() {
    buf_.append("}\n", 2);
    if (buf_.size() >= kFlushAt) flush();
}

void SessionWriter::flush() {
    size_t at = 0;
    while (!failed() && at < buf_.size()) {
        // write() may take only part of the data, so the loop goes on from `at` until all is out;
        // a call interrupted by a signal is repeated.
        const ssize_t w = ::write(fd_, buf_.data() + at, buf_.size() - at);
        if (w > 0) {
            at += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            // Setting error_ ends the loop and makes failed() true for good, which is why `report`
            // is called just once. A write that returns 0 sets no errno and is counted as EIO.
            error_ = w < 0 ? errno : EIO;
            if (report)
                report("cannot write the session " + path_ + " (" + std::strerror(error_) +
                       "): the recording stops here and is incomplete; the run goes on");
        }
    }
    // Cleared after a failure as well: what could not be written is dropped, and the buffer does
    // not grow for the rest of the run.
    buf_.clear();
}

} // namespace vpc
