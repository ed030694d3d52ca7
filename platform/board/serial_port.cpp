// The binding of a UART to its line: the port map, the IRQ line, the modem lines and the
// line's parameters as the chip's registers set them, and the receive discipline that fits
// the line (rx_discipline.h): nominal bursts for a virtual line, paced characters with
// ,pace, the device's own timing for a real serial port. Every virtual line holds its bytes
// while DTR is down, as a modem holds data for a terminal that is not ready.
#include "platform/board/serial_port.h"

#include <algorithm>

#include "platform/board/com_map.h"
#include "platform/board/machine.h"

namespace vpc {

namespace {

// How long the end waits for the host to take what was sent.
constexpr uint64_t kFinishWaitNs = 2 * kNsPerSec;
// Characters left in the transmitter at the end: its FIFO and the shift register.
constexpr unsigned kMaxDrainChars = 40;
// How long what the chip sent may wait for the rest of its burst before the line gets it.
constexpr uint64_t kSendGather = 1'000'000;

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

LineParams params_of(const Uart16550::Frame& f) {
    return LineParams{f.bps, f.data_bits, f.parity, f.stop_bits, f.send_break};
}

} // namespace

// The machine's answer to a line that waits for the program to wait.
class SerialPort::Waits final : public WaitWatch {
public:
    explicit Waits(Machine& m) : m_(m) {}
    void restart() override { mark_ = m_.waits_seen(); }
    bool waited() const override { return m_.waits_seen() != mark_; }
    void call_when_waiting() override { m_.tell_when_waiting(); }

private:
    Machine& m_;
    uint64_t mark_ = 0;
};

SerialPort::SerialPort(Machine& m, unsigned index, const LineSpec& spec)
    : m_(m), index_(index), base_(kComMap[index].base), irq_(kComMap[index].irq),
      name_("COM" + std::to_string(index + 1)), uart_(model_of(spec.uart_model)),
      waits_(std::make_unique<Waits>(m)) {
    LineContext ctx{name_, m.log, m.sched.machine_time(), {}};
    line_ = m.outside.make_line(spec, ctx);
    device_ = line_->is_device();
    const bool pace = spec.pace && !device_;
    // A line that is not paced runs the chip's character time and FIFO time-out at its nominal
    // speed; a paced line and a real device follow the programmed divisor.
    uart_.set_nominal_bps(pace || device_ ? 0 : spec.speed_bps);
    rx_ = device_ ? make_device_rx(uart_, *line_)
          : pace  ? make_paced_rx(uart_, *line_)
                  : make_nominal_rx(uart_, *line_, *waits_);

    uart_.connect(this);

    // listen:, pty and tcp: with ,reconnect hold here until a peer is there; a termination
    // signal ends the wait.
    line_->start([] { TerminationSignal::act(); });
    line_->set_dtr_rts(false, false);
    params_ = params_of(uart_.frame());
    line_->set_line_params(params_);
    sync_lines();

    const std::string timing = device_ ? std::string("the device's own rate")
                               : pace  ? std::string("paced at the programmed rate")
                                       : std::to_string(spec.speed_bps) + " bit/s nominal";
    m.log.line("%s: %s at %04Xh IRQ %u on %s, %s; carrier %s", name_.c_str(),
               model_name(uart_.model()), static_cast<unsigned>(base_), irq_,
               line_->describe().c_str(), timing.c_str(), lines_.dcd ? "on" : "off");

    m.ports.map(base_, 8, this);
    m.attach(this);
}

SerialPort::~SerialPort() {
    m_.ports.unmap(base_, 8);
    m_.detach(this);
}

void SerialPort::catch_up(uint64_t now) {
    uart_.advance(now);
    hand_over_sent(now);
    sync_lines();
    if (receiving()) rx_->pump(now);
    rx_waits_ = rx_->waits_for_room(); // only pump() changes it
    // The machine asks deadline() next; the events it will know of are no later than this,
    // so an access that brings the chip's deadline before it must say so.
    chip_due_ = uart_.next_deadline();
}

// What the chip shifts out goes to the line in one write once its burst is out (the
// transmitter has nothing more to send), or after kSendGather: the four bytes of a signal cost
// one system call, and a lone byte (a key) leaves at its moment.
void SerialPort::hand_over_sent(uint64_t now) {
    if (sent_.empty() || (!uart_.transmitter_empty() && now < sent_since_ + kSendGather)) return;
    line_->write(sent_.data(), sent_.size());
    sent_.clear();
}

// The safe point of an access has already caught the line up to this moment, so the chip alone
// is brought there: a port access stays a few nanoseconds.
uint8_t SerialPort::port_read(unsigned reg) {
    const uint64_t now = m_.now();
    if (uart_.now() < now) uart_.advance(now); // most reads find the chip at the moment already
    const uint8_t v = uart_.read(reg);
    if (!sent_.empty()) hand_over_sent(now);
    // Only a read of RBR changes what is due: it makes room for a byte that waits in the line
    // (the next safe point takes it) and restarts the FIFO's time-out. (An IIR read clears
    // THRE, which no deadline depends on.)
    if (reg == Uart16550::kRbrThr &&
        (uart_.next_deadline() < chip_due_ || (rx_waits_ && uart_.rx_room())))
        m_.reschedule();
    return v;
}

void SerialPort::port_write(unsigned reg, uint8_t value) {
    uart_.advance(m_.now());
    uart_.write(reg, value);
    hand_over_sent(m_.now());
    // A new transmission or a FIFO reset may bring a deadline forward.
    if (uart_.next_deadline() < chip_due_) m_.reschedule();
}

uint64_t SerialPort::deadline() const {
    uint64_t line = finished_ ? kNever : line_->deadline(false);
    if (!finished_ && receiving()) line = std::min(line, rx_->deadline(m_.now()));
    return std::min(uart_.next_deadline(), line);
}

uint64_t SerialPort::wake_deadline() const {
    if (finished_) return uart_.next_deadline();
    const uint64_t rx = receiving() ? rx_->wake_deadline(m_.now()) : uart_.rx_timeout_deadline();
    return std::min({uart_.tx_deadline(), line_->deadline(false), rx});
}

uint64_t SerialPort::stream_gap() const {
    return !finished_ && receiving() ? rx_->stream_gap(m_.now()) : 0;
}

void SerialPort::want_fds(std::vector<pollfd>& out) {
    if (!finished_) line_->want_fds(out, receiving() && rx_->can_take(m_.now()));
}

void SerialPort::on_fd(const pollfd& p) {
    line_->on_fd(p);
    // Bytes found now are on the wire from now on; the machine's own time may trail (it
    // replays what fell due first), so they must not enter the FIFO before this.
    if (p.revents & POLLIN) rx_->bytes_seen(m_.clock().now());
    m_.reschedule();
}

void SerialPort::sync_lines() {
    const ModemLines l = line_->lines();
    if (l == lines_) return;
    if (l.dcd != lines_.dcd) m_.log.line("%s: carrier %s", name_.c_str(), l.dcd ? "on" : "off");
    lines_ = l;
    uart_.set_modem_inputs(l.cts, l.dsr, l.ri, l.dcd);
}

void SerialPort::irq_changed(bool level) {
    m_.irqs.drive(index_, irq_, level);
}

void SerialPort::transmitted(uint8_t byte) {
    if (sent_.empty()) sent_since_ = m_.now();
    sent_.push_back(byte);
}

// Runs inside the chip's write: reads its outputs only.
void SerialPort::control_changed() {
    const bool dtr = uart_.dtr(), rts = uart_.rts();
    if (dtr != dtr_ || rts != rts_) {
        dtr_ = dtr;
        rts_ = rts;
        line_->set_dtr_rts(dtr, rts);
    }
    const LineParams p = params_of(uart_.frame());
    if (!(p == params_)) {
        params_ = p;
        line_->set_line_params(p);
    }
    m_.reschedule(); // DTR up: what waits in the line may come now
}

void SerialPort::finish() {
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
    if (!sent_.empty()) line_->write(sent_.data(), sent_.size());
    sent_.clear();
    line_->finish(kFinishWaitNs);
}

std::unique_ptr<SerialPort> make_serial_port(Machine& m, unsigned index, const std::string& spec) {
    const std::string var = "PC_COM" + std::to_string(index + 1);
    if (index >= kComPorts) throw BootError(var + ": there are only COM1 to COM4");
    if (!m.outside.parse_line || !m.outside.make_line)
        throw BootError(var + ": this machine was put together without line backends");
    LineSpec ls;
    std::string error;
    if (!m.outside.parse_line(spec, ls, error)) throw BootError(var + "=" + spec + ": " + error);
    return std::make_unique<SerialPort>(m, index, ls);
}

} // namespace vpc
