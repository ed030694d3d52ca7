// Binding of a UART chip to its line backend: the port map and IRQ wiring of the four COM
// ports, and the wire timing between the line and the receive FIFO.
//
// A virtual line that is not paced delivers bytes at its nominal speed in bursts of up to 16
// (the FIFO's depth), only as far as the FIFO has room, so it never overruns; what does not fit
// waits in the socket. It never runs ahead of the program either: the next burst of a stream
// comes no earlier than its nominal time and not before the program has come back to waiting
// since the last one, so a slow build or a slow machine takes the line at its own pace.
//
// A paced line delivers one byte per character time at the rate the UART is programmed for and
// overruns a full FIFO, as a real line would. It reads a few bytes ahead and gives each its
// moment of arrival; bytes that enter the FIFO below its trigger level wake nobody, and the
// machine replays them at their moments when it wakes for the one that raises the interrupt.
// A late host thread may shift that schedule, never squeeze it: two characters always arrive
// at least one character time apart in the machine's time, with a safe point between them.
//
// Both hold their bytes while DTR is down. A real device delivers as it reads, as far as the
// FIFO has room.
#include "platform/board/serial_port.h"

#include <algorithm>

#include "platform/board/line.h"
#include "platform/board/machine.h"
#include "platform/chips/uart16550.h"

namespace vpc {

namespace {

constexpr uint16_t kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr unsigned kIrqs[4] = {4, 3, 4, 3};
constexpr unsigned kBurst = 16;
// A line that is not paced holds its next burst until the program waits again, but no longer
// than this: a program that never waits (it draws while it reads) still gets its bytes.
constexpr uint64_t kHoldMax = 2'000'000;
constexpr uint64_t kMaxBehind = 1'000'000;
// How many bytes a paced line reads ahead of their arrival.
constexpr unsigned kStage = 16;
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
    uint64_t wake_deadline() const override;
    void on_fd(const pollfd& p) override {
        line_->on_fd(p);
        // Bytes found now are on the wire from now on; the machine's own time may trail
        // (it replays what fell due first), so they must not enter the FIFO before this.
        if (p.revents & POLLIN) seen_at_ = m_.clock().now();
        m_.reschedule();
    }

    // ---- SerialPort ---------------------------------------------------------------------
    void finish() override;
    Uart16550& uart() override { return uart_; }
    LineBackend& line() override { return *line_; }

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
    void stage_from_line(uint64_t now, uint64_t ct);
    void push(const RxByte& b) { uart_.receive(b.data, lsr_errors(b)); }
    void sync_lines();
    void control_changed();
    void irq_changed(bool level);
    LineParams line_params() const;

    Machine& m_;
    const unsigned index_;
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
    uint64_t seen_at_ = 0;      // host time at which the line last reported bytes to read
    bool waiting_room_ = false; // bytes may wait in the line for room in the FIFO
    // A line that is not paced: the program's waits counted at the last burst, and whether
    // the next burst is held until the program waits again.
    uint64_t burst_waits_ = 0;
    bool held_for_wait_ = false;
    uint64_t held_since_ = 0;
    RxByte next_[kBurst] = {}; // the next burst, read from the line, not yet in the FIFO
    unsigned next_n_ = 0;
    // A paced line's next characters, read from the line, each with its moment of arrival.
    struct Staged {
        RxByte b;
        uint64_t at;
    };
    Staged stage_[kStage] = {};
    unsigned stage_head_ = 0, stage_count_ = 0;
    const Staged& staged(unsigned i) const { return stage_[(stage_head_ + i) % kStage]; }

    ModemLines lines_{};
    bool dtr_ = false, rts_ = false;
    LineParams params_{};
    mutable uint64_t reported_ = kNever;
};

UartPort::UartPort(Machine& m, unsigned index, const LineSpec& spec)
    : m_(m), index_(index), base_(kBases[index]), irq_(kIrqs[index]),
      name_("COM" + std::to_string(index + 1)), uart_(model_of(spec.uart_model)) {
    LineContext ctx{name_, m.log, m.sched.machine_time(), {}};
    line_ = m.outside.make_line(spec, ctx);
    device_ = line_->is_device();
    pace_ = spec.pace && !device_;
    // A line that is not paced runs the chip's character time and FIFO time-out at its nominal
    // speed; a paced line and a real device follow the programmed divisor.
    uart_.set_nominal_bps(pace_ || device_ ? 0 : spec.speed_bps);

    uart_.irq = [this](bool level) { irq_changed(level); };
    uart_.on_transmit = [this](uint8_t b) { line_->write(&b, 1); };
    uart_.on_control_change = [this] { control_changed(); };

    // listen: and pty hold here until a peer is there; a termination signal ends the wait.
    line_->start([] { Scheduler::act_on_signal(); });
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
    if (pace_) return stage_count_ < kStage;
    return uart_.rx_room() && now >= rx_free_ && !held_for_wait_;
}

uint64_t UartPort::deadline() const {
    uint64_t d = uart_.next_deadline();
    if (!finished_) {
        const uint64_t lines = line_->deadline(false);
        d = std::min(d, lines);
        if (receiving()) {
            if (pace_ && stage_count_) {
                d = std::min(d, staged(0).at);
            } else if (!device_ && !pace_ && held_for_wait_) {
                // Until the program waits again; the machine then looks once more.
                d = std::min(d, held_since_ + kHoldMax);
            } else if (!device_ && !pace_ && !rx_idle_ && !waiting_room_) {
                d = std::min(d, rx_free_); // more may be waiting once the burst has passed
            } else if (!device_ && rx_idle_ && seen_at_ > m_.now()) {
                d = std::min(d, seen_at_);
            } else if (device_ || pace_ || uart_.rx_room()) {
                // A scripted byte that is due already gives its own time; it cannot come
                // before the line is free.
                const uint64_t bytes = line_->deadline(device_ ? uart_.rx_room() : true);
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
        for (;;) {
            // Full, it says so, so that the program's next read brings the rest at once.
            waiting_room_ = !uart_.rx_room();
            if (waiting_room_) break;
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
    while (now >= rx_free_) {
        const unsigned room = std::min(uart_.rx_space(), kBurst);
        if (room == 0) {
            waiting_room_ = true;
            return;
        }
        waiting_room_ = false;
        if (next_n_ == 0) {
            if (rx_idle_ && now < seen_at_) return; // those bytes came later than this
            next_n_ = static_cast<unsigned>(line_->read(next_, room));
            if (next_n_ == 0) {
                rx_idle_ = true;
                held_for_wait_ = false;
                return;
            }
        }
        if (!rx_idle_ && m_.waits_seen() == burst_waits_) {
            // The program has not come back to waiting since the last burst: the next one
            // waits for it, or for kHoldMax if the program never waits.
            if (!held_for_wait_) {
                held_for_wait_ = true;
                held_since_ = now;
            }
            if (now < held_since_ + kHoldMax) {
                m_.tell_when_waiting();
                return;
            }
        }
        held_for_wait_ = false;
        // A stream continues where the last burst ended, so late wake-ups and the wait for
        // the program do not slow the line down, but it never falls more than a millisecond
        // (or one burst) behind.
        const uint64_t lag = std::min(now, std::max(kBurst * ct, kMaxBehind));
        const uint64_t start = rx_idle_ ? now : std::max(rx_free_, now - lag);
        rx_idle_ = false;
        burst_waits_ = m_.waits_seen();
        const unsigned n = std::min(next_n_, room);
        for (unsigned i = 0; i < n; ++i)
            push(next_[i]);
        std::copy(next_ + n, next_ + next_n_, next_);
        next_n_ -= n;
        rx_free_ = start + n * ct;
    }
}

void UartPort::pump_paced(uint64_t now) {
    const uint64_t ct = uart_.char_time_ns();
    if (ct == Uart16550::kNoDeadline) return; // divisor 0: the receiver has no clock
    stage_from_line(now, ct);
    if (stage_count_ == 0 || staged(0).at > now) return;
    // One character per catch-up: a receiver gets a safe point between any two.
    const Staged next = staged(0);
    stage_head_ = (stage_head_ + 1) % kStage;
    --stage_count_;
    push(next.b); // overruns a full FIFO
    rx_free_ = now;
    // Came it late, the rest of the schedule moves with it.
    if (stage_count_ && staged(0).at < now + ct) {
        const uint64_t shift = now + ct - staged(0).at;
        for (unsigned i = 0; i < stage_count_; ++i)
            stage_[(stage_head_ + i) % kStage].at += shift;
    }
    stage_from_line(now, ct);
}

void UartPort::stage_from_line(uint64_t now, uint64_t ct) {
    while (stage_count_ < kStage) {
        RxByte buf[kStage];
        const size_t n = line_->read(buf, kStage - stage_count_);
        if (n == 0) {
            if (stage_count_ == 0) rx_idle_ = true;
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            uint64_t start = stage_count_ ? staged(stage_count_ - 1).at : rx_free_;
            if (rx_idle_) start = std::max(now, seen_at_);
            rx_idle_ = false;
            stage_[(stage_head_ + stage_count_) % kStage] =
                Staged{buf[i], std::max(start, now) + ct};
            ++stage_count_;
        }
    }
}

// The moment the paced line's next bytes raise the received-data interrupt (the trigger level
// reached, or the FIFO's time-out before that); every event of the chip and of a line that is
// not paced wakes the machine.
uint64_t UartPort::wake_deadline() const {
    const uint64_t all = deadline();
    if (!pace_ || finished_ || !receiving() || stage_count_ == 0) return all;
    if (!uart_.rx_interrupt_armed() || !uart_.fifo_enabled()) return all;
    const uint64_t ct = uart_.char_time_ns();
    unsigned level = uart_.rx_level();
    const unsigned trigger = uart_.rx_trigger_level();
    uint64_t timeout = uart_.rx_timeout_deadline();
    uint64_t loud = kNever;
    for (unsigned i = 0; i < stage_count_ && loud == kNever; ++i) {
        const uint64_t at = staged(i).at;
        if (timeout != Uart16550::kNoDeadline && timeout <= at)
            loud = timeout; // each arrival starts the time-out again
        else if (++level >= trigger)
            loud = at;
        else
            timeout = at + 4 * ct;
    }
    if (loud == kNever) loud = timeout;
    return std::min({uart_.tx_deadline(), line_->deadline(false), loud});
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

void UartPort::irq_changed(bool level) {
    m_.irqs.drive(index_, irq_, level);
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
    if (!m.outside.parse_line || !m.outside.make_line)
        throw BootError(var + ": this machine was put together without line backends");
    LineSpec ls;
    std::string error;
    if (!m.outside.parse_line(spec, ls, error)) throw BootError(var + "=" + spec + ": " + error);
    return std::make_unique<UartPort>(m, index, ls);
}

} // namespace vpc
