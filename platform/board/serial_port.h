// One COM port: a UART of the 16550 family at its address, bound to the line backend behind
// it. The binding is thin: the chip keeps the registers and their timing, a receive
// discipline decides when the line's bytes arrive, the backend moves them. Everything the
// port does in time happens in catch_up(), its one entry point.
#pragma once
#include <memory>
#include <string>

#include "platform/board/line.h"
#include "platform/board/peripheral.h"
#include "platform/board/port_bus.h"
#include "platform/board/rx_discipline.h"
#include "platform/chips/uart16550.h"

namespace vpc {

class Machine;

class SerialPort final : public Peripheral, public PortDevice {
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

    // Brings the chip to `now` and, once something of the line is due, the modem lines and
    // the receiver as well.
    void catch_up(uint64_t now);
    bool receiving() const { return !finished_ && (device_ || uart_.dtr()); }
    void sync_lines();
    void control_changed();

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
    // The line's part of the last deadline reported (the modem lines and the receiver); the
    // chip alone is brought up to date before then.
    mutable uint64_t line_due_ = 0;
    mutable uint64_t reported_ = kNever;
    ModemLines lines_{};
    bool dtr_ = false, rts_ = false;
    LineParams params_{};
};

// Attaches COM`index + 1` as `spec` says; throws BootError for a bad setting.
std::unique_ptr<SerialPort> make_serial_port(Machine& m, unsigned index, const std::string& spec);

} // namespace vpc
