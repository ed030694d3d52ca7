// Binding of a UART chip to its line backend: the port map and IRQ wiring of the four COM
// ports, and the wire timing between the line and the receive FIFO.
//
// A virtual line that is not paced delivers bytes at its nominal speed in bursts of up to 16
// (the FIFO's depth), only as far as the FIFO has room, so it never overruns; what does not fit
// waits in the socket. A paced line delivers one byte per character time at the rate the UART is
// programmed for and overruns a full FIFO, as a real line would. Both hold their bytes while DTR
// is down. A real device delivers as it reads, as far as the FIFO has room.
#include "platform/board/serial_port.h"

#include <algorithm>

#include "platform/board/machine.h"
#include "platform/chips/uart16550.h"
#include "platform/host/line_backend.h"

namespace vpc {

namespace {

constexpr uint16_t kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr unsigned kIrqs[4] = {4, 3, 4, 3};
constexpr unsigned kBurst = 16;
// A paced line whose host fell behind catches up by at most this many characters at once,
// rather than bursting everything that became due while the program thread was away.
constexpr uint64_t kMaxLagChars = 4;
// How long the end waits for the host to take what was sent.
constexpr uint64_t kFinishWaitNs = 2 * kNsPerSec;
// Characters left in the transmitter at the end: its FIFO and the shift register.
constexpr unsigned kMaxDrainChars = 40;

UartModel model_of(const std::string& name) {
    if (name == "16550") return UartModel::U16550;
    if (name == "16450") return UartModel::U16450;
    if (name == "8250") return UartModel::U8250;
    return UartModel::U16550A;
}

const char* model_name(UartModel m) {
    switch (m) {
    case UartModel::U16550A:
        return "16550A";
    case UartModel::U16550:
        return "16550";
    case UartModel::U16450:
        return "16450";
    case UartModel::U8250:
        return "8250";
    }
    return "?";
}

uint8_t lsr_errors(const RxByte& b) {
    uint8_t e = 0;
    if (b.flags & kRxParity) e |= Uart16550::kLsrParity;
    if (b.flags & kRxFraming) e |= Uart16550::kLsrFraming;
    if (b.flags & kRxBreak) e |= Uart16550::kLsrBreak;
    return e;
}

class UartPort final : public SerialPort, public PortDevice {
public:
    UartPort(Machine& m, unsigned index, const LineSpec& spec);
    ~UartPort() override;

    // ---- PortDevice: the program's accesses, the hot path ------------------------------
    uint8_t port_read(unsigned reg) override {
        uart_.advance(m_.now());
        const uint8_t v = uart_.read(reg);
        after_access();
        return v;
    }
    void port_write(unsigned reg, uint8_t value) override {
        uart_.advance(m_.now());
        uart_.write(reg, value);
        after_access();
    }

    // ---- Peripheral ---------------------------------------------------------------------
    void advance(uint64_t now) override {
        uart_.advance(now);
        sync_lines();
        pump(now);
    }
    uint64_t deadline() const override;
    void want_fds(std::vector<pollfd>& out) override {
        if (!finished_) line_->want_fds(out, can_take(m_.now()));
    }
    void on_fd(const pollfd& p) override {
        line_->on_fd(p);
        if (finished_) return;
        // After a sleep the machine's time is older than the host's.
        const uint64_t now = std::max(m_.now(), m_.clock().now());
        uart_.advance(now);
        sync_lines();
        pump(now);
    }

    // ---- SerialPort ---------------------------------------------------------------------
    void finish() override;
    Uart16550& uart() override { return uart_; }
    LineBackend& line() override { return *line_; }

    unsigned irq() const { return irq_; }
    bool irq_out() const { return uart_.irq_line(); }

private:
    void after_access() {
        // A new transmission or a FIFO reset may bring a deadline forward; room for a byte
        // that waits in the line must be noticed at the next safe point.
        if (uart_.next_deadline() < reported_ || (waiting_room_ && uart_.rx_room()))
            m_.reschedule();
    }
    bool receiving() const { return !finished_ && (device_ || uart_.dtr()); }
    bool can_take(uint64_t now) const;
    void pump(uint64_t now);
    void pump_nominal(uint64_t now);
    void pump_paced(uint64_t now);
    void push(const RxByte& b) { uart_.receive(b.data, lsr_errors(b)); }
    void sync_lines();
    void control_changed();
    void irq_changed(bool level);
    LineParams line_params() const;

    Machine& m_;
    const uint16_t base_;
    const unsigned irq_;
    std::string name_;
    Uart16550 uart_;
    std::unique_ptr<LineBackend> line_;
    bool pace_ = false;
    bool device_ = false;
    bool finished_ = false;

    // Receive timing. rx_free_: when the line has finished the characters it delivered last
    // (the next burst, or the next paced character, starts no earlier). rx_idle_: the last
    // read found nothing, so the next byte starts a new stream at the time it is seen.
    uint64_t rx_free_ = 0;
    bool rx_idle_ = true;
    bool waiting_room_ = false; // bytes may wait in the line for room in the FIFO
    // A paced line's next character, read from the line and arriving at held_at_.
    bool have_held_ = false;
    RxByte held_{};
    uint64_t held_at_ = 0;

    ModemLines lines_{};
    bool dtr_ = false, rts_ = false;
    LineParams params_{};
    mutable uint64_t reported_ = kNever;
};

UartPort::UartPort(Machine& m, unsigned index, const LineSpec& spec)
    : m_(m), base_(kBases[index]), irq_(kIrqs[index]), name_("COM" + std::to_string(index + 1)),
      uart_(model_of(spec.uart_model)) {
    LineContext ctx{name_, m.log, m.clock(), {}};
    line_ = make_line_backend(spec, ctx);
    device_ = line_->is_device();
    pace_ = spec.pace && !device_;
    // A line that is not paced runs the chip's character time and FIFO time-out at its nominal
    // speed; a paced line and a real device follow the programmed divisor.
    uart_.set_nominal_bps(pace_ || device_ ? 0 : spec.speed_bps);

    uart_.irq = [this](bool level) { irq_changed(level); };
    uart_.on_transmit = [this](uint8_t b) { line_->write(&b, 1); };
    uart_.on_control_change = [this] { control_changed(); };

    // listen: and pty hold here until a peer is there; a termination signal ends the wait.
    line_->start([] {
        if (const int sig = Machine::signal_pending_) {
            Machine::signal_pending_ = 0;
            throw Terminated{128 + sig};
        }
    });
    line_->set_dtr_rts(false, false);
    params_ = line_params();
    line_->set_line_params(params_);
    sync_lines();

    const std::string timing = device_ ? std::string("the device's own rate")
                               : pace_ ? std::string("paced at the programmed rate")
                                       : std::to_string(spec.speed_bps) + " bit/s nominal";
    m.log.line("%s: %s at %04Xh IRQ %u on %s, %s; carrier %s", name_.c_str(),
               model_name(uart_.model()), static_cast<unsigned>(base_), irq_,
               line_->describe().c_str(), timing.c_str(), lines_.dcd ? "on" : "off");

    m.ports.map(base_, 8, this);
    m.attach(this);
}

UartPort::~UartPort() {
    m_.ports.unmap(base_, 8);
    m_.detach(this);
}

bool UartPort::can_take(uint64_t now) const {
    if (!receiving()) return false;
    if (device_) return uart_.rx_room();
    if (pace_) return !have_held_;
    return uart_.rx_room() && now >= rx_free_;
}

uint64_t UartPort::deadline() const {
    uint64_t d = uart_.next_deadline();
    if (!finished_) {
        const uint64_t lines = line_->deadline(false);
        d = std::min(d, lines);
        if (receiving()) {
            if (pace_ && have_held_) {
                d = std::min(d, held_at_);
            } else if (!device_ && !pace_ && !rx_idle_ && !waiting_room_) {
                d = std::min(d, rx_free_); // more may be waiting once the burst has passed
            } else if (device_ || pace_ || uart_.rx_room()) {
                // A scripted byte that is due already gives its own time; it cannot come
                // before the line is free.
                const uint64_t bytes = line_->deadline(true);
                if (bytes < lines)
                    d = std::min(d, pace_ || device_ ? bytes : std::max(bytes, rx_free_));
            }
        }
    }
    reported_ = d;
    return d;
}

void UartPort::pump(uint64_t now) {
    if (!receiving()) return;
    if (device_) {
        RxByte buf[kBurst];
        while (uart_.rx_room()) {
            const size_t n = line_->read(buf, std::min<size_t>(uart_.rx_space(), kBurst));
            if (n == 0) break;
            for (size_t i = 0; i < n; ++i)
                push(buf[i]);
        }
        return;
    }
    if (pace_)
        pump_paced(now);
    else
        pump_nominal(now);
}

void UartPort::pump_nominal(uint64_t now) {
    const uint64_t ct = uart_.char_time_ns();
    RxByte buf[kBurst];
    while (now >= rx_free_) {
        const unsigned room = std::min(uart_.rx_space(), kBurst);
        if (room == 0) {
            waiting_room_ = true;
            return;
        }
        waiting_room_ = false;
        const size_t n = line_->read(buf, room);
        if (n == 0) {
            rx_idle_ = true;
            return;
        }
        // A stream continues where the last burst ended, so late wake-ups do not slow the
        // line down, but never more than one burst behind.
        const uint64_t lag = std::min(now, kBurst * ct);
        const uint64_t start = rx_idle_ ? now : std::max(rx_free_, now - lag);
        rx_idle_ = false;
        for (size_t i = 0; i < n; ++i)
            push(buf[i]);
        rx_free_ = start + n * ct;
    }
}

void UartPort::pump_paced(uint64_t now) {
    const uint64_t ct = uart_.char_time_ns();
    if (ct == Uart16550::kNoDeadline) return; // divisor 0: the receiver has no clock
    for (;;) {
        if (!have_held_) {
            if (line_->read(&held_, 1) == 0) {
                rx_idle_ = true;
                return;
            }
            const uint64_t lag = std::min(now, kMaxLagChars * ct);
            const uint64_t start = rx_idle_ ? now : std::max(rx_free_, now - lag);
            rx_idle_ = false;
            have_held_ = true;
            held_at_ = start + ct;
        }
        if (held_at_ > now) return;
        push(held_); // overruns a full FIFO
        rx_free_ = held_at_;
        have_held_ = false;
    }
}

void UartPort::sync_lines() {
    const ModemLines l = line_->lines();
    if (l == lines_) return;
    if (l.dcd != lines_.dcd) m_.log.line("%s: carrier %s", name_.c_str(), l.dcd ? "on" : "off");
    lines_ = l;
    uart_.set_modem_inputs(l.cts, l.dsr, l.ri, l.dcd);
}

LineParams UartPort::line_params() const {
    LineParams p;
    const uint16_t div = uart_.divisor();
    p.bps = div ? 115200u / div : 0;
    const uint8_t lcr = uart_.lcr();
    p.data_bits = 5 + (lcr & 3);
    if (!(lcr & 0x08))
        p.parity = 'N';
    else if (lcr & 0x20)
        p.parity = (lcr & 0x10) ? 'S' : 'M'; // stick parity: the bit is the inverse of EPS
    else
        p.parity = (lcr & 0x10) ? 'E' : 'O';
    p.stop_bits = (lcr & 0x04) ? 2 : 1;
    p.send_break = lcr & 0x40;
    return p;
}

// Runs inside the chip's write: reads its outputs only.
void UartPort::control_changed() {
    const bool dtr = uart_.dtr(), rts = uart_.rts();
    if (dtr != dtr_ || rts != rts_) {
        dtr_ = dtr;
        rts_ = rts;
        line_->set_dtr_rts(dtr, rts);
    }
    const LineParams p = line_params();
    if (!(p == params_)) {
        params_ = p;
        line_->set_line_params(p);
    }
    m_.reschedule();
}

// COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3: the request is up while either drives it.
void UartPort::irq_changed(bool level) {
    bool any = level;
    for (const auto& c : m_.com) {
        if (!c || c.get() == static_cast<SerialPort*>(this)) continue;
        const auto* other = dynamic_cast<const UartPort*>(c.get());
        if (other && other->irq() == irq_ && other->irq_out()) any = true;
    }
    m_.set_irq(irq_, any);
}

void UartPort::finish() {
    if (finished_) return;
    finished_ = true;
    // The hardware keeps sending after the program ends: what is in the transmit FIFO and
    // the shift register leaves at its character times.
    uart_.advance(std::max(m_.now(), uart_.now()));
    for (unsigned k = 0; k < kMaxDrainChars && !uart_.transmitter_empty(); ++k) {
        const uint64_t d = uart_.next_deadline();
        if (d == Uart16550::kNoDeadline) break;
        uart_.advance(d);
    }
    line_->finish(kFinishWaitNs);
}

} // namespace

std::unique_ptr<SerialPort> make_serial_port(Machine& m, unsigned index, const std::string& spec) {
    const std::string var = "PC_COM" + std::to_string(index + 1);
    if (index >= 4) throw BootError(var + ": there are only COM1 to COM4");
    LineSpec ls;
    std::string error;
    if (!parse_line_spec(spec, ls, error)) throw BootError(var + "=" + spec + ": " + error);
    return std::make_unique<UartPort>(m, index, ls);
}

} // namespace vpc
