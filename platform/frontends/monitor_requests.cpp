// The monitor's requests: each client's lines served in order at a polling safe point, the
// replies built from the machine's own views, and the requests that wait.
//
// `screen` gives every line at its full width (80 or 40 characters), so a character's index
// in its string is its column. `wait text` looks for its text within one line of the screen,
// comparing code page 437 cells, a NUL cell counting as a blank.
#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "platform/board/machine.h"
#include "platform/board/session_tap.h"
#include "platform/board/video.h"
#include "platform/frontends/monitor_impl.h"
#include "platform/frontends/screen_render.h"

namespace vpc {

using monitor::Reply;
using monitor::Request;

namespace {

// Why keys were refused: the program has not taken those typed before.
std::string keyboard_full(const Keyboard& k) {
    return std::to_string(k.queued()) +
           " keys wait for the program already; none of these was typed: wait until it has "
           "taken them (a screen it shows after reading them)";
}
constexpr uint64_t kCheckInterval = 250'000; // waits are looked at every 250 us at most
// Used for `mouse` and `button`, whose wait on_pointer() starts with this limit instead of the
// request's own timeout_ms.
constexpr uint32_t kMouseTimeoutMs = 5000;
constexpr uint64_t kNsPerMs = 1'000'000;

// The code page 437 byte showing `c`, if any. Bytes below 80h are ASCII, except that a
// character drawn only by a control code's glyph (the smiley of 01h) gives that code.
bool to_cp437_byte(char32_t c, uint8_t& out) {
    // A raw byte is taken as it is, before any lookup: kRawByte + 0x9B gives 9Bh whatever that
    // byte shows as.
    if (c >= monitor::kRawByte && c < monitor::kRawByte + 0x100) {
        out = static_cast<uint8_t>(c - monitor::kRawByte);
        return true;
    }
    // This must come before the table, which holds what each byte shows as. A line feed or an Esc
    // in the request has to stay its own code and not be looked for among the glyphs.
    if (c < 0x80) {
        out = static_cast<uint8_t>(c);
        return true;
    }
    // The table is the reverse view of cp437_to_unicode(), filled once on the first call that gets
    // this far and kept for later ones.
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t{};
        for (unsigned b = 0; b < 256; ++b)
            t[b] = cp437_to_unicode(static_cast<uint8_t>(b));
        return t;
    }();
    // The search runs upwards, so the lowest byte wins if two bytes show the same character.
    for (unsigned b = 0; b < 256; ++b)
        if (table[b] == c) {
            out = static_cast<uint8_t>(b);
            return true;
        }
    return false;
}

// Request text as code page 437 bytes (see monitor::decode_text for raw bytes).
bool to_cp437(std::string_view text, std::string& out, std::string& error) {
    // Each character gives exactly one byte. on_type() relies on that to compare the length with
    // the keyboard's room, and find_on_screen() to match byte against cell. On failure `out` keeps
    // the bytes converted so far, so callers must not use it.
    out.clear();
    for (const char32_t c : monitor::decode_text(text)) {
        uint8_t b;
        if (!to_cp437_byte(c, b)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
            error = std::string("the character ") + hex + " is not in code page 437";
            return false;
        }
        out.push_back(static_cast<char>(b));
    }
    return true;
}

constexpr const char* kKeyNames =
    "a single character, Enter Esc Tab BackTab Backspace Space Up Down Left Right Home End "
    "PgUp PgDn Ins Del F1...F12, C-x or A-x";

// Names are tried first. Anything else must decode to exactly one character that code page 437
// has, so "é", two bytes of UTF-8, is one key, while "ab" is refused. `k` is to be used only after
// a true result.
bool key_code(const std::string& name, KeyCode& k) {
    if (key_from_name(name, k)) return true;
    const auto chars = monitor::decode_text(name);
    uint8_t b;
    if (chars.size() != 1 || !to_cp437_byte(chars[0], b)) return false;
    k = key_for_char(b);
    return true;
}

monitor::Json events_json(const std::vector<MachineEvent>& events) {
    monitor::Json list = monitor::Json::array();
    for (const auto& e : events) {
        monitor::Json j = monitor::Json::object();
        // Whole milliseconds, rounded down: an event at 1'999'999 ns is reported as 1.
        j["t_ms"] = e.time_ns / kNsPerMs;
        switch (e.kind) {
        case MachineEvent::Beep:
            j["type"] = "beep";
            break;
        case MachineEvent::Tone:
            j["type"] = "tone";
            j["hz"] = e.hz;
            j["ms"] = e.ms;
            break;
        case MachineEvent::ModeSet:
            j["type"] = "mode";
            j["mode"] = e.mode;
            break;
        }
        list.push_back(std::move(j));
    }
    return list;
}

// Where `bytes` shows within one line of the screen.
bool find_on_screen(const Video& v, const std::string& bytes, unsigned& col, unsigned& row) {
    // One byte is added for each cell, so an offset in `line` is a column. The rows are searched
    // one at a time from the top, which gives the topmost, leftmost match and keeps text from
    // matching across a line's end. An empty `bytes` matches at column 0 of row 0. When nothing is
    // found, `col` is not set and `row` is past the last row.
    std::string line;
    for (row = 0; row < v.text_rows(); ++row) {
        line.clear();
        for (unsigned c = 0; c < v.text_cols(); ++c) {
            const uint8_t ch = v.cell_char(c, row);
            line.push_back(static_cast<char>(ch == 0 ? ' ' : ch));
        }
        const size_t at = line.find(bytes);
        if (at != std::string::npos) {
            col = static_cast<unsigned>(at);
            return true;
        }
    }
    return false;
}

// What a request that replies later looks at: the screen (again each time it changes), the
// mouse driver (until it has taken the change), or the program's end.
enum class Watch { Nothing, Screen, Mouse, Exit };

// Each kind of request, in the order of Request::Kind: what it waits for, and its routine.
struct Command {
    Request::Kind kind;
    Watch watch;
    void (Monitor::Impl::*run)(MonitorClient& c, const Request& r, uint64_t now);
};
using Impl = Monitor::Impl;
// The position in this table is the lookup key, so a new kind needs its entry at the same place as
// in Request::Kind. The Watch column decides how resolve() tests a waiting request and how soon
// next_check() wants it looked at.
constexpr Command kCommands[] = {
    {Request::Screen, Watch::Nothing, &Impl::on_screen},
    {Request::Cell, Watch::Nothing, &Impl::on_cell},
    {Request::Pixel, Watch::Nothing, &Impl::on_pixel},
    {Request::Dac, Watch::Nothing, &Impl::on_dac},
    {Request::Screendump, Watch::Nothing, &Impl::on_screendump},
    {Request::Screenshot, Watch::Nothing, &Impl::on_screenshot},
    {Request::Key, Watch::Nothing, &Impl::on_key},
    {Request::Type, Watch::Nothing, &Impl::on_type},
    {Request::Mouse, Watch::Mouse, &Impl::on_pointer},
    {Request::Button, Watch::Mouse, &Impl::on_pointer},
    {Request::WaitText, Watch::Screen, &Impl::on_wait_text},
    {Request::WaitMode, Watch::Screen, &Impl::on_wait_mode},
    {Request::WaitPixel, Watch::Screen, &Impl::on_wait_pixel},
    {Request::WaitExit, Watch::Exit, &Impl::on_wait_exit},
    {Request::Events, Watch::Nothing, &Impl::on_events},
};
// Checked at compile time because command() indexes the table by kind without a search. The loop
// catches entries out of order, the count a missing one at the end. Events must remain the last
// enumerator, since the count is taken from it: Events is 14, so 15 entries are expected.
constexpr bool in_kind_order() {
    for (size_t i = 0; i < std::size(kCommands); ++i)
        if (kCommands[i].kind != static_cast<Request::Kind>(i)) return false;
    return std::size(kCommands) == Request::Events + 1;
}
static_assert(in_kind_order(), "one entry for each kind of request, in the order of Kind");

const Command& command(Request::Kind k) {
    return kCommands[k];
}
bool is_screen_wait(Request::Kind k) {
    return command(k).watch == Watch::Screen;
}
bool is_mouse_wait(Request::Kind k) {
    return command(k).watch == Watch::Mouse;
}

// Why a waiting request timed out: what it waited for, and what the machine shows instead.
std::string timeout_text(const MonitorWait& w, const Video& v) {
    // For a pixel wait, `w.mode` holds the wanted palette index, not a video mode. Text mode is
    // tested before the pixel is read, so the message names the mode when there are no pixels to
    // compare.
    std::string why;
    switch (command(w.kind).watch) {
    case Watch::Screen:
        if (w.kind == Request::WaitText)
            why = "the screen does not show " + monitor::json_string(w.text);
        else if (w.kind == Request::WaitMode)
            why = "the screen is in mode " + std::to_string(v.mode()) + ", not " +
                  std::to_string(w.mode);
        else if (!v.graphics())
            why = "the screen is in text mode " + std::to_string(v.mode()) + ", not mode 13h";
        else
            why = "pixel " + std::to_string(w.x) + " " + std::to_string(w.y) + " is " +
                  std::to_string(v.pixel(w.x, w.y)) + ", not " + std::to_string(w.mode);
        break;
    case Watch::Mouse:
        why = "the mouse driver has not taken the change";
        break;
    case Watch::Exit:
        why = "the program is still running";
        break;
    case Watch::Nothing:
        break;
    }
    return "timeout after " + std::to_string(w.timeout_ms) + " ms: " + why;
}
} // namespace

// Clients are answered in turn, one request each round, until none has anything to answer
// or the serve's share is spent.
void Monitor::Impl::serve_all(uint64_t now) {
    // The budget is shared by all clients, and each gets at most one answer a round, so a client
    // that sent a long batch can't hold up the others. A round in which nobody was answered ends
    // the loop. A waiting request uses one unit when it begins and another when it is resolved;
    // looking at it without a result costs nothing.
    unsigned budget = kMonitorRequestsPerServe;
    for (bool answered = true; answered && budget > 0;) {
        answered = false;
        for (auto& c : clients) {
            if (budget == 0) break;
            if (answer_one(c, now)) {
                answered = true;
                --budget;
            }
        }
    }
    // next_check() counts its 250 us step from this time.
    last_check = now;
    for (auto& c : clients)
        flush(c);
    // What is left of a backlog is served at the next polling safe point, the program
    // running in between.
    if (any_backlog()) m.monitor_ready();
    m.reschedule(); // waits may have begun or ended
}

// True means something was consumed or answered, and serve_all() then goes another round. While a
// wait stands, no further line is taken from this client, so its replies come in the order of its
// requests.
bool Monitor::Impl::answer_one(MonitorClient& c, uint64_t now) {
    if (c.dead || c.held()) return false;
    if (c.wait) return resolve(c, now); // a request that has begun waiting is looked at at once
    std::string line;
    if (!next_line(c, line)) return false;
    handle(c, line, now);
    return true;
}

// Takes the next complete line from `c.in`, starting at `c.in_pos`. Blank lines are returned too;
// lines that are too long are answered with an error and skipped. False means there is no line to
// serve yet.
bool Monitor::Impl::next_line(MonitorClient& c, std::string& line) {
    for (;;) {
        const size_t nl = c.in.find('\n', c.in_pos);
        if (nl == std::string::npos) {
            const size_t rest = c.in.size() - c.in_pos;
            // No line feed yet, but the line is already over the limit or is the rest of one that
            // was. Its bytes are dropped now, so an endless line doesn't pile up in `c.in`.
            // `discarding` also records that the error has been given, so a long line arriving in
            // many pieces gets just one.
            if (c.discarding || rest > kMonitorMaxLine) {
                if (!c.discarding)
                    c.out += monitor::error_line("request longer than " +
                                                 std::to_string(kMonitorMaxLine) + " bytes");
                // The rest of the line is still to come and must be skipped, unless the input has
                // ended and nothing more can arrive.
                c.discarding = !c.eof;
                c.in.clear();
                c.in_pos = 0;
                return false;
            }
            // An unfinished line stays in the buffer until its line feed arrives; only the end of
            // input lets it be served without one.
            if (!c.eof || rest == 0) return false;
            line.assign(c.in, c.in_pos); // a last request without its line feed
            c.in_pos = c.in.size();
            return true;
        }
        const size_t len = nl - c.in_pos;
        // The line feed ends either a normal line, one too long that arrived whole, or the tail of
        // one being discarded. The last two are skipped and the loop goes on to the following
        // line. A line of exactly kMonitorMaxLine bytes is still served.
        const bool skip = c.discarding || len > kMonitorMaxLine;
        if (!c.discarding && len > kMonitorMaxLine)
            c.out += monitor::error_line("request longer than " + std::to_string(kMonitorMaxLine) +
                                         " bytes");
        c.discarding = false;
        if (!skip) line.assign(c.in, c.in_pos, len);
        c.in_pos = nl + 1;
        if (!skip) return true;
    }
}

void Monitor::Impl::handle(MonitorClient& c, const std::string& line, uint64_t now) {
    // The tap gets the line before it is split or checked, so it sees blank and malformed requests
    // as well.
    if (SessionTap* tap = session_tap()) tap->monitor_request(line);
    std::vector<std::string> words;
    std::string error;
    if (!monitor::split_words(line, words, error)) {
        c.out += monitor::error_line(error);
        return;
    }
    if (words.empty()) return; // a blank line asks nothing
    Request r;
    if (!monitor::parse_request(words, r, error)) {
        c.out += monitor::error_line(error);
        return;
    }
    execute(c, r, now);
}

// A routine either adds its whole reply to `c.out` or begins a wait with start_wait(), never both.
// A second reply would put the client out of step with its requests.
void Monitor::Impl::execute(MonitorClient& c, const Request& r, uint64_t now) {
    (this->*command(r.kind).run)(c, r, now);
}

namespace {
// Returns void so that a routine can refuse and leave in one statement, `return fail(c, ...)`.
void fail(MonitorClient& c, const std::string& e) {
    c.out += monitor::error_line(e);
}
std::string size_text(unsigned w, unsigned h) {
    return std::to_string(w) + " x " + std::to_string(h);
}
} // namespace

void Monitor::Impl::on_screen(MonitorClient& c, const Request&, uint64_t) {
    const Video& v = *m.video;
    const unsigned cols = v.text_cols(), rows = v.text_rows();
    std::vector<std::string> lines;
    for (unsigned row = 0; row < rows; ++row)
        lines.push_back(v.line_utf8(row));
    Reply reply;
    reply.num("mode", v.mode())
        .num("cols", cols)
        .num("rows", rows)
        .nums("cursor", {v.cursor_col(), v.cursor_row()})
        .strs("lines", lines);
    // Without a mouse driver the reply has no "pointer" field at all.
    if (mouse) { // the driver's pointer, in its own coordinates
        const MousePointer p = mouse->pointer();
        monitor::Json j = monitor::Json::object();
        j["x"] = p.x;
        j["y"] = p.y;
        j["buttons"] = p.buttons;
        j["shown"] = p.shown;
        reply.add("pointer", std::move(j));
    }
    c.out += reply.line();
}

void Monitor::Impl::on_cell(MonitorClient& c, const Request& r, uint64_t) {
    const Video& v = *m.video;
    const unsigned cols = v.text_cols(), rows = v.text_rows();
    // The request's shape was checked by parse_request(), but the size of the screen depends on
    // the mode, so the range is checked here before the cell is read.
    if (r.x >= cols || r.y >= rows)
        return fail(c, "cell: COL ROW must lie within the " + size_text(cols, rows) +
                           " cells (0-based)");
    const uint8_t ch = v.cell_char(r.x, r.y);
    std::string text;
    append_utf8(text, cp437_to_unicode(ch));
    c.out += Reply().num("char", ch).num("attr", v.cell_attr(r.x, r.y)).str("text", text).line();
}

void Monitor::Impl::on_pixel(MonitorClient& c, const Request& r, uint64_t) {
    const Video& v = *m.video;
    if (!v.graphics())
        return fail(c, "pixel: the screen is in text mode " + std::to_string(v.mode()) +
                           "; pixels are read in mode 13h");
    if (r.x >= 320 || r.y >= 200) return fail(c, "pixel: X Y must lie within 320 x 200");
    const uint8_t index = v.pixel(r.x, r.y);
    uint8_t rgb[3];
    // The components go out as dac() gives them, not widened to 8 bits as dac_rgb() does for
    // pictures.
    v.dac(index, rgb);
    c.out += Reply().num("index", index).nums("dac", {rgb[0], rgb[1], rgb[2]}).line();
}

void Monitor::Impl::on_dac(MonitorClient& c, const Request& r, uint64_t) {
    const Video& v = *m.video;
    if (r.n > 255) return fail(c, "dac: N must be 0 to 255");
    uint8_t rgb[3];
    v.dac(r.n, rgb);
    c.out += Reply().nums("dac", {rgb[0], rgb[1], rgb[2]}).line();
}

void Monitor::Impl::on_screendump(MonitorClient& c, const Request& r, uint64_t) {
    const Video& v = *m.video;
    std::string error;
    if (!write_screendump(v.screen(), r.text, error)) return fail(c, "screendump: " + error);
    c.out += Reply().line();
}

// Unlike `screendump`, which writes the picture dot for dot with 8-dot cells, this writes it in
// the shape a monitor shows, 4:3 and with 9-dot cells.
void Monitor::Impl::on_screenshot(MonitorClient& c, const Request& r, uint64_t) {
    const Video& v = *m.video;
    std::string error;
    if (!write_screenshot(v.screen(), r.text, error)) return fail(c, "screenshot: " + error);
    c.out += Reply().line();
}

void Monitor::Impl::on_key(MonitorClient& c, const Request& r, uint64_t) {
    // All names are turned into codes and the room is checked before the first push, so a request
    // is typed whole or not at all. Three keys with room for two leave the keyboard as it was.
    std::vector<KeyCode> keys;
    for (const auto& name : r.names) {
        KeyCode k;
        if (!key_code(name, k))
            return fail(c, "key: unknown key name \"" + name + "\"; expected " + kKeyNames);
        keys.push_back(k);
    }
    if (keys.size() > m.keyboard.room()) return fail(c, "key: " + keyboard_full(m.keyboard));
    for (const KeyCode k : keys)
        m.keyboard.push(k);
    c.out += Reply().line();
}

void Monitor::Impl::on_type(MonitorClient& c, const Request& r, uint64_t) {
    std::string bytes, error;
    if (!to_cp437(r.text, bytes, error)) return fail(c, "type: " + error);
    // One byte is one key, so the byte count is the number of places needed. As in on_key(),
    // nothing is pushed unless everything fits.
    if (bytes.size() > m.keyboard.room()) return fail(c, "type: " + keyboard_full(m.keyboard));
    for (const char b : bytes)
        m.keyboard.push(key_for_char(static_cast<uint8_t>(b)));
    c.out += Reply().line();
}

// Serves both `mouse` and `button`. The change is handed to the driver here, but the reply comes
// from resolve(), once the driver has settled, so a client's next request finds the change taken.
void Monitor::Impl::on_pointer(MonitorClient& c, const Request& r, uint64_t now) {
    const Video& v = *m.video;
    const unsigned rows = v.text_rows();
    // In text modes the width is 640 whatever the number of columns, and the height follows the
    // font: 25 rows of 16 lines give 400.
    const unsigned w = v.graphics() ? 320 : 640;
    const unsigned h = v.graphics() ? 200 : rows * v.char_height();
    if (r.kind == Request::Mouse && (r.x >= w || r.y >= h))
        return fail(c, "mouse: X Y must lie within the screen's " + size_text(w, h) + " pixels");
    // These tests come before the change is made, so a refused request leaves the driver as it
    // was.
    if (!mouse) return fail(c, "no mouse driver");
    if (exited) return fail(c, "the program has ended");
    if (r.kind == Request::Mouse)
        mouse->move(static_cast<int>(r.x), static_cast<int>(r.y));
    else
        mouse->button(static_cast<int>(r.n), r.down);
    start_wait(c, MonitorWait{r.kind}, kMouseTimeoutMs, now);
}

void Monitor::Impl::on_wait_text(MonitorClient& c, const Request& r, uint64_t now) {
    // The text is kept in two forms: `bytes` is compared with the screen's cells, while `text` is
    // quoted as the client wrote it if the wait times out.
    MonitorWait w{r.kind};
    std::string error;
    if (!to_cp437(r.text, w.bytes, error)) return fail(c, "wait text: " + error);
    w.text = r.text;
    start_wait(c, std::move(w), r.timeout_ms, now);
}

void Monitor::Impl::on_wait_mode(MonitorClient& c, const Request& r, uint64_t now) {
    MonitorWait w{r.kind};
    w.mode = r.n;
    start_wait(c, std::move(w), r.timeout_ms, now);
}

void Monitor::Impl::on_wait_pixel(MonitorClient& c, const Request& r, uint64_t now) {
    // Only the ranges are checked here. The screen may still be in text mode: resolve() looks for
    // the pixel once graphics are on, so a client can ask before the program switches.
    if (r.x >= 320 || r.y >= 200) return fail(c, "wait pixel: X Y must lie within 320 x 200");
    if (r.n > 255) return fail(c, "wait pixel: COLOR must be a palette index, 0 to 255");
    MonitorWait w{r.kind};
    w.x = r.x;
    w.y = r.y;
    // `mode` carries the palette index for this kind of wait; resolve() and timeout_text() read it
    // so.
    w.mode = r.n;
    start_wait(c, std::move(w), r.timeout_ms, now);
}

void Monitor::Impl::on_wait_exit(MonitorClient& c, const Request& r, uint64_t now) {
    start_wait(c, MonitorWait{r.kind}, r.timeout_ms, now);
}

void Monitor::Impl::on_events(MonitorClient& c, const Request&, uint64_t) {
    c.out += Reply().add("events", events_json(m.take_events())).line();
}

void Monitor::Impl::start_wait(MonitorClient& c, MonitorWait w, uint32_t timeout_ms, uint64_t now) {
    const uint64_t span = static_cast<uint64_t>(timeout_ms) * kNsPerMs;
    // The sum is held at kNever instead of wrapping round to a time already past. At now =
    // 2'000'000'000, a timeout of 5000 ms gives 7'000'000'000.
    w.deadline = now > kNever - span ? kNever : now + span;
    w.timeout_ms = timeout_ms;
    c.wait = std::move(w); // answer_one() looks at it next
}

// Tests one wait and, if it has ended, writes the reply and clears it. The order decides ties: a
// condition that is met wins over the program's end, and that wins over the timeout. A timeout of
// 0 therefore still gets one look.
bool Monitor::Impl::resolve(MonitorClient& c, uint64_t now) {
    MonitorWait& w = *c.wait;
    const Video& v = *m.video;
    std::string reply;
    // The screen is searched on the first look and then only when its generation has changed.
    // `checked` is needed for the first look, when there is no earlier generation to compare with.
    if (is_screen_wait(w.kind) && (!w.checked || w.checked_gen != v.generation())) {
        w.checked = true;
        w.checked_gen = v.generation();
        unsigned col, row;
        if (w.kind == Request::WaitText && find_on_screen(v, w.bytes, col, row))
            reply = Reply().num("col", col).num("row", row).line();
        if (w.kind == Request::WaitMode && v.mode() == w.mode)
            reply = Reply().num("mode", w.mode).line();
        if (w.kind == Request::WaitPixel && v.graphics() && v.pixel(w.x, w.y) == w.mode)
            reply = Reply().num("index", w.mode).line();
    } else if (w.kind == Request::WaitExit && exited) {
        reply = Reply().num("code", exit_code).line();
    } else if (is_mouse_wait(w.kind)) {
        if (!mouse)
            reply = monitor::error_line("no mouse driver");
        else if (mouse->settled())
            reply = Reply().line();
    }
    // Tested after the screen, so a text left on the screen by a program that has just ended can
    // still be found. `wait exit` is left out because the end is its success, answered above with
    // the exit code.
    if (reply.empty() && exited && w.kind != Request::WaitExit)
        reply = monitor::error_line("the program has ended");
    if (reply.empty() && now >= w.deadline) reply = monitor::error_line(timeout_text(w, v));
    if (reply.empty()) return false;
    c.out += reply;
    // `w` refers into `c.wait`, so it must not be used after this. Clearing the wait lets
    // answer_one() read the client's next line.
    c.wait.reset();
    return true;
}

uint64_t Monitor::Impl::next_check() const {
    // The earliest time at which some wait needs a look, or kNever if none does. Every wait counts
    // with its deadline. Mouse waits, and screen waits whose screen has changed since their last
    // look, also count with the next 250 us step; an unchanged screen can't give a new answer and
    // needs no polling.
    uint64_t t = kNever;
    const uint64_t soon = last_check + kCheckInterval;
    for (const auto& c : clients) {
        if (!c.wait || c.dead || c.held()) continue; // a held client is looked at once freed
        t = std::min(t, c.wait->deadline);
        if (is_mouse_wait(c.wait->kind) ||
            (is_screen_wait(c.wait->kind) && c.wait->checked_gen != m.video->generation()))
            t = std::min(t, soon);
    }
    return t;
}

uint64_t Monitor::Impl::wake_time() const {
    const uint64_t t = next_check();
    // Due but not served yet (the program runs a handler or has interrupts disabled): ask to
    // be woken a little later rather than keep the machine from ever sleeping.
    const uint64_t now = m.now();
    // The result is later than `now` in both cases, so the caller never gets a wake time that has
    // already passed.
    return t <= now ? now + kCheckInterval : t;
}

void Monitor::Impl::ask_serve_when_due(uint64_t now) {
    const uint64_t t = next_check();
    if (t == kNever) return;
    if (t <= now) {
        m.monitor_ready();
        return;
    }
    // A driver that has settled is served right away, without waiting for the next step that
    // next_check() gives.
    if (!mouse) return;
    for (const auto& c : clients)
        if (c.wait && is_mouse_wait(c.wait->kind) && mouse->settled()) {
            m.monitor_ready();
            return;
        }
}

} // namespace vpc
