// Line backends: what stands behind a UART's wire (a TCP connection, a child process, a pty,
// a real serial device, nothing, or one a test program adds).
//
// The board's SerialPort owns one backend and, through its receive discipline, does the
// timing: it reads bytes only as far as the FIFO has room and as its pacing, nominal speed and
// the DTR hold allow, and it hands over every byte the transmitter shifts out. The backend only
// moves bytes and reports modem lines, and, once started, never blocks the program thread.
//
// How the SerialPort drives a backend:
//   start(hold)            once at boot; listen:, pty and tcp:,reconnect hold here until a
//                          peer is there
//   set_dtr_rts, set_line_params   right after start and whenever the UART's MCR, LCR or
//                          divisor change (a real device follows them; the rest may ignore)
//   want_fds(out, room)    at every poll; `room`: the UART can take a byte now
//   on_fd(p)               for each descriptor it asked for; afterwards, read() when room
//   read(buf, max)         non-blocking, at most `max` bytes, 0 when nothing is waiting
//   write(p, n)            the bytes the UART sent
//   lines()                after on_fd and at deadline(): compare to see MSR changes
//                          (anyone else reads last_lines(), which changes nothing)
//   deadline(room)         timed events of a test's line; descriptor-backed lines return kNever
//   finish(max_ns)         once at the end, after the last write()
#pragma once
#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/clock.h"
#include "platform/board/line_status.h"
#include "platform/board/log.h"

namespace vpc {

// The speed of a virtual line that is not paced: ten times the UART's fastest rate.
constexpr uint32_t kNominalBps = 1'152'000;

// The part of a line setting that only its backend reads (tcp's host and port, exec's
// command): each backend defines its own, and the board passes it along unread.
struct BackendOptions {
    virtual ~BackendOptions() = default;
    // What it says, for messages and tests: "host 127.0.0.1, port 2323, reconnect".
    virtual std::string summary() const = 0;
};

// A PC_COMn value, parsed: BACKEND[,pace][,speed=BPS][,log=FILE][,uart=MODEL][,its own ones].
// The fields are those every line has; the rest is the backend's own part.
struct LineSpec {
    std::string text;    // as given, for messages
    std::string backend; // tcp, listen, exec, pty, tty, none, or one a test program adds
    bool pace = false;
    uint32_t speed_bps = kNominalBps;
    std::string log_file;
    std::string uart_model = "16550a"; // 16550a, 16550, 16450 or 8250 (lower case)
    // What the backend's parser made of its target and options; null for a backend that
    // takes neither.
    std::shared_ptr<const BackendOptions> own;
    // The backend's own part as the type it parses to (the backend's maker knows it); null
    // when it is absent or of another type.
    template <class T> const T* own_as() const { return dynamic_cast<const T*>(own.get()); }
};

struct ModemLines {
    bool dcd = false, cts = false, dsr = false, ri = false;
    bool operator==(const ModemLines&) const = default;
};

// A received character and how it arrived.
enum RxFlag : uint8_t { kRxParity = 1, kRxFraming = 2, kRxBreak = 4 };
struct RxByte {
    uint8_t data = 0;
    uint8_t flags = 0; // RxFlag bits; a break arrives as 00h with kRxBreak
};

// What the UART is programmed for, as a real device needs it.
struct LineParams {
    uint32_t bps = 0;        // 115200 / divisor; 0 (divisor 0) leaves the device as it is
    int data_bits = 8;       // 5 to 8
    char parity = 'N';       // N, O, E, M (mark), S (space)
    int stop_bits = 1;       // 1 or 2 (1.5 with 5 data bits counts as 2)
    bool send_break = false; // LCR bit 6
    bool operator==(const LineParams&) const = default;
};

// What a backend needs from the machine.
struct LineContext {
    std::string name; // "COM1": begins each log line about this line
    Log& log;
    Clock& clock; // the machine's: times of the wire log and of the script
    // Where-to-connect messages (the port, the pty's name) that the user must see before the
    // display takes the terminal over. Unset: the log and standard error.
    std::function<void(const std::string&)> announce;
};

class WireLog;

// Every backend. The public non-virtual calls keep the wire log (,log=FILE); backends
// implement the do_* parts.
class LineBackend {
public:
    // Called at least every 100 ms while start() holds; it may throw to abandon the start
    // (a termination signal), and tests use it to play the peer.
    using Hold = std::function<void()>;

    explicit LineBackend(LineContext ctx);
    virtual ~LineBackend();
    LineBackend(const LineBackend&) = delete;
    LineBackend& operator=(const LineBackend&) = delete;

    // Opens the line: connects, listens and takes one connection, starts the child, opens
    // the pty or the device. Throws BootError with a message the user can act on.
    virtual void start(const Hold& hold) = 0;

    // Up to `max` bytes that are waiting from the peer, without blocking; 0 when none are.
    // What is not taken stays in the kernel (or the script).
    size_t read(RxByte* out, size_t max);
    // Bytes the UART sent. Never blocks: what the host cannot take now is kept and written
    // when the descriptor becomes writable. Dropped while nothing is connected.
    void write(const uint8_t* p, size_t n);
    // DCD, CTS, DSR and RI as the line shows them now. Only the board's UART binding asks:
    // a change found here is the UART's (and the wire log's) from this moment.
    ModemLines lines();
    // The lines as the last lines() call found them, which the UART took: a view for displays
    // and messages that asks the line nothing and writes nothing.
    ModemLines last_lines() const { return last_; }
    // The line's state for the person, from the same view: waiting for the peer's first
    // byte, talking, or ended (with why).
    LineStatus status() const;
    // The UART's DTR and RTS.
    void set_dtr_rts(bool dtr, bool rts);
    // Speed and framing; only a real device acts on them.
    virtual void set_line_params(const LineParams& /*p*/) {}

    // Descriptors to poll now: the line's own for reading only while `room` and the line is
    // still open, for writing while output waits; helper descriptors (a child's standard
    // error, a modem-line watcher, a pty waiting to be reopened) always.
    virtual void want_fds(std::vector<pollfd>& /*out*/, bool /*room*/) {}
    virtual void on_fd(const pollfd& /*p*/) {}
    // The next moment at which lines() or, with `room`, read() gives something new (a
    // test's byte already due gives its own time, which may be past). kNever if none.
    virtual uint64_t deadline(bool /*room*/) const { return kNever; }

    // The orderly end: what was written goes out (at most `max_ns` of waiting for the host),
    // then the line ends as its kind requires (sockets shut down and read to their end for
    // up to a second, the child signalled and reaped, the device drained, never hung up).
    void finish(uint64_t max_ns);

    // A real device: bytes enter the FIFO as it delivers them; no nominal speed, no DTR hold.
    virtual bool is_device() const { return false; }
    // The setting and the line's state, for messages.
    virtual std::string describe() const;
    // Where a peer reaches this line: "127.0.0.1:2323" for listen:, the pty's path; else "".
    virtual std::string address() const { return {}; }
    // Why the carrier is off, where the backend knows more than "carrier lost" (a host
    // program's exit and the last line it wrote to its standard error); "" otherwise.
    virtual std::string off_reason() const { return {}; }

    // Starts the wire log in `path` (truncated). Throws BootError when it cannot be written;
    // should writing fail later, one log line says so and the wire log stops.
    void open_wire_log(const std::string& path, const std::string& spec_text);

protected:
    virtual size_t do_read(RxByte* out, size_t max) = 0;
    virtual void do_write(const uint8_t* p, size_t n) = 0;
    virtual ModemLines do_lines() = 0;
    virtual void do_set_dtr_rts(bool /*dtr*/, bool /*rts*/) {}
    virtual void do_finish(uint64_t max_ns) = 0;

    // A log line about this line: "pc: COM1: ...".
    void note(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void announce(const std::string& text);
    // Throws BootError("COM1: <text>").
    [[noreturn]] void fail(const std::string& text) const;

    const LineContext ctx_;

private:
    // After each use of the wire log: a failed write is told once and ends the log.
    void wire_check();

    std::unique_ptr<WireLog> wire_;
    std::string wire_path_;
    ModemLines last_{};
    bool lines_logged_ = false;
    bool heard_ = false;       // a byte has come from the peer
    bool had_carrier_ = false; // the carrier was on at some point
};

} // namespace vpc
