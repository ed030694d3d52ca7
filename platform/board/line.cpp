// The parts every backend shares: the wire log (,log=FILE) and the log lines about a line.
#include "platform/board/line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/board/machine.h"
#include "platform/board/session_tap.h"

namespace vpc {

// ---- the wire log ---------------------------------------------------------------------------

// One line per transfer (16 bytes at most; a longer one continues on lines of the same time):
//       0.001234 rx 41 42 0d  |AB.|
// then the line's own events ("--"): modem lines as the UART sees them and DTR/RTS changes.
// A write that fails is remembered (error()); the file is buffered, so a failure may show a
// few lines after the one that caused it, and at the latest when it is flushed.
class WireLog {
public:
    WireLog(FILE* f, Clock& clock) : f_(f), clock_(clock) {}
    ~WireLog() { std::fclose(f_); }
    WireLog(const WireLog&) = delete;
    WireLog& operator=(const WireLog&) = delete;

    // The reason the file could not be written (an errno value), or 0.
    int error() const { return error_; }

    void header(const std::string& name, const std::string& spec) {
        std::fprintf(f_, "# wire log of %s (%s); times in seconds since the machine started\n",
                     name.c_str(), spec.c_str());
        std::fprintf(f_, "# rx: line to UART, tx: UART to line; after a byte: p parity error, "
                         "f framing error, b break\n");
    }

    void rx(const RxByte* b, size_t n) {
        dump("rx", n, [&](size_t i) { return b[i]; });
        check();
    }

    void tx(const uint8_t* p, size_t n) {
        dump("tx", n, [&](size_t i) { return RxByte{p[i], 0}; });
        check();
    }

    void event(const std::string& text) {
        stamp(clock_.now(), "--");
        std::fprintf(f_, " %s\n", text.c_str());
        check();
    }

    void flush() {
        if (std::fflush(f_) != 0 && !error_) error_ = errno ? errno : EIO;
        check();
    }

private:
    static constexpr size_t kPerLine = 16;

    // Up to 16 bytes a line: the time, the direction, each byte in hex with its error marks,
    // then the bytes as text.
    template <class ByteAt> void dump(const char* dir, size_t n, ByteAt byte_at) {
        const uint64_t t = clock_.now();
        for (size_t at = 0; at < n; at += kPerLine) {
            const size_t k = std::min(kPerLine, n - at);
            stamp(t, dir);
            std::string ascii;
            for (size_t i = 0; i < k; ++i) {
                const RxByte c = byte_at(at + i);
                std::fprintf(f_, " %02x", c.data);
                if (c.flags & kRxParity) std::fputc('p', f_);
                if (c.flags & kRxFraming) std::fputc('f', f_);
                if (c.flags & kRxBreak) std::fputc('b', f_);
                ascii += printable(c.data);
            }
            std::fprintf(f_, "  |%s|\n", ascii.c_str());
        }
    }
    static char printable(uint8_t c) { return c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.'; }
    void stamp(uint64_t t, const char* dir) {
        std::fprintf(f_, "%6llu.%06llu %s", static_cast<unsigned long long>(t / kNsPerSec),
                     static_cast<unsigned long long>(t % kNsPerSec / 1000), dir);
    }

    void check() {
        if (!error_ && std::ferror(f_)) error_ = errno ? errno : EIO;
    }

    FILE* f_;
    Clock& clock_;
    int error_ = 0;
};

// ---- LineBackend ----------------------------------------------------------------------------

LineBackend::LineBackend(LineContext ctx) : ctx_(std::move(ctx)) {}

LineBackend::~LineBackend() = default;

size_t LineBackend::read(RxByte* out, size_t max) {
    if (max == 0) return 0;
    const size_t n = do_read(out, max);
    if (n) {
        heard_ = true;
        if (SessionTap* tap = session_tap()) tap->line_rx(ctx_.name, out, n);
    }
    if (n && wire_) {
        wire_->rx(out, n);
        wire_check();
    }
    return n;
}

void LineBackend::write(const uint8_t* p, size_t n) {
    if (n == 0) return;
    if (SessionTap* tap = session_tap()) tap->line_tx(ctx_.name, p, n);
    if (wire_) {
        wire_->tx(p, n);
        wire_check();
    }
    do_write(p, n);
}

ModemLines LineBackend::lines() {
    const ModemLines l = do_lines();
    if (!lines_logged_ || !(l == last_))
        if (SessionTap* tap = session_tap()) tap->line_state(ctx_.name, l);
    if (wire_ && (!lines_logged_ || !(l == last_))) {
        char text[64];
        std::snprintf(text, sizeof text, "DCD %s CTS %s DSR %s RI %s", l.dcd ? "on" : "off",
                      l.cts ? "on" : "off", l.dsr ? "on" : "off", l.ri ? "on" : "off");
        wire_->event(text);
        wire_check();
    }
    last_ = l;
    had_carrier_ |= l.dcd;
    lines_logged_ = true;
    return l;
}

LineStatus LineBackend::status() const {
    LineStatus s;
    if (last_.dcd) {
        s.state = heard_ ? LineStatus::Talking : LineStatus::Waiting;
        if (!heard_) s.message = "waiting for the host...";
        return s;
    }
    s.state = LineStatus::Ended;
    s.message = off_reason();
    if (s.message.empty()) s.message = had_carrier_ ? "carrier lost" : "no carrier";
    return s;
}

void LineBackend::set_dtr_rts(bool dtr, bool rts) {
    if (wire_) {
        wire_->event(std::string("DTR ") + (dtr ? "on" : "off") + " RTS " + (rts ? "on" : "off"));
        wire_check();
    }
    do_set_dtr_rts(dtr, rts);
}

void LineBackend::finish(uint64_t max_ns) {
    do_finish(max_ns);
    if (wire_) {
        wire_->event("end");
        wire_->flush();
        wire_check();
    }
}

void LineBackend::wire_check() {
    if (!wire_->error()) return;
    note("cannot write the wire log %s (%s): it stops here", wire_path_.c_str(),
         std::strerror(wire_->error()));
    wire_.reset();
}

std::string LineBackend::describe() const {
    return ctx_.name;
}

void LineBackend::open_wire_log(const std::string& path, const std::string& spec_text) {
    const auto cannot = [&](int err) {
        fail("cannot write the wire log " + path + " (" + std::strerror(err) +
             "): give a file in a folder you can write to");
    };
    // Without blocking: a FIFO that nobody reads refuses at once instead of holding the boot.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) cannot(errno);
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "w");
    if (!f) {
        const int err = errno;
        ::close(fd);
        cannot(err);
    }
    wire_ = std::make_unique<WireLog>(f, ctx_.clock);
    wire_path_ = path;
    // Written out at once, so that a file that takes nothing (a full disk, /dev/full) stops
    // the start rather than losing the log without a word.
    wire_->header(ctx_.name, spec_text);
    wire_->flush();
    if (const int err = wire_->error()) {
        wire_.reset();
        cannot(err);
    }
}

void LineBackend::note(const char* fmt, ...) {
    char buf[768];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    ctx_.log.line("%s: %s", ctx_.name.c_str(), buf);
}

void LineBackend::announce(const std::string& text) {
    const std::string line = ctx_.name + ": " + text;
    if (ctx_.announce) {
        ctx_.announce(line);
        return;
    }
    ctx_.log.line("%s", line.c_str());
    if (!ctx_.log.to_stderr()) std::fprintf(stderr, "pc: %s\n", line.c_str());
}

void LineBackend::fail(const std::string& text) const {
    throw BootError(ctx_.name + ": " + text);
}

} // namespace vpc
