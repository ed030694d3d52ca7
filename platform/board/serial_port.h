// One COM port: a UART of the 16550 family at its address, bound to the line backend behind
// it. The binding is thin: the chip keeps the registers and their timing, a receive
// discipline decides when the line's bytes arrive, the backend moves them. The machine's
// catch-up (advance) brings all of it to the machine's time in catch_up(); a port access,
// which follows a safe point's catch-up, brings only the chip to that moment.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/board/line.h"
#include "platform/board/peripheral.h"
#include "platform/board/port_bus.h"
#include "platform/board/rx_discipline.h"
#include "platform/chips/uart16550.h"

namespace vpc {

class Machine;

// PortDevice comes first: the program's port accesses, the hottest calls, then need no
// adjustment of `this`.
class SerialPort final : public PortDevice, public Peripheral, private UartOutputs {
public:
    // Attaches COM`index + 1` to the line `spec` names; the line is started here (listen:,
    // pty and a waiting tcp: hold until their peer is there).
    SerialPort(Machine& m, unsigned index, const LineSpec& spec);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The program's accesses.
    uint8_t port_read(unsigned reg) override;
    void port_write(unsigned reg, uint8_t value) override;

    // The machine's.
    void advance(uint64_t now) override { catch_up(now); }
    uint64_t deadline() const override;
    uint64_t wake_deadline() const override;
    uint64_t stream_gap() const override;
    void want_fds(std::vector<pollfd>& out) override;
    void on_fd(const pollfd& p) override;

    // Writes out everything the UART has sent and ends the line in order (bounded in time).
    void finish();
    // The chip and the line behind it (tests script the line and look at the chip).
    Uart16550& uart() { return uart_; }
    LineBackend& line() { return *line_; }

private:
    class Waits;

    // Brings the chip, the modem lines and the receiver to `now`.
    void catch_up(uint64_t now);
    bool receiving() const { return !finished_ && (device_ || uart_.dtr()); }
    void hand_over_sent(uint64_t now);
    void sync_lines();

    // The chip's outputs.
    void irq_changed(bool level) override;
    void transmitted(uint8_t byte) override;
    void control_changed() override;

    Machine& m_;
    const unsigned index_;
    const uint16_t base_;
    const unsigned irq_;
    const std::string name_;
    Uart16550 uart_;
    std::unique_ptr<LineBackend> line_;
    std::unique_ptr<Waits> waits_;
    std::unique_ptr<RxDiscipline> rx_;
    bool device_ = false;
    bool finished_ = false;
    uint64_t chip_due_ = kNever; // the chip's next deadline as the machine's last catch-up left it
    bool rx_waits_ = false;      // the discipline's waits_for_room() as the last catch-up left it
    std::vector<uint8_t> sent_;  // what the chip sent that the line has not been given yet
    uint64_t sent_since_ = 0;    // the machine's time of its first byte
    ModemLines lines_{};
    bool dtr_ = false, rts_ = false;
    LineParams params_{};
};

// Attaches COM`index + 1` as `spec` says; throws BootError for a bad setting.
std::unique_ptr<SerialPort> make_serial_port(Machine& m, unsigned index, const std::string& spec);

} // namespace vpc
