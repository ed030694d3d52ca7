// A fresh board for the serial driver's tests: the real UART model at COM1 (or no UART at
// all), a scripted line behind it, the virtual clock, the port trace and the screen on which
// the driver's standard error lands.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/board/machine.h"
#include "platform/board/serial_port.h"
#include "platform/board/video.h"
#include "platform/chips/uart16550.h"
#include "support/fresh_machine.h"
#include "support/scripted_backend.h"
#include "uart/uart.h"

namespace driver_test {

constexpr uint16_t kCom1 = 0x3F8;
constexpr unsigned kIrq4 = 4;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kUs = 1'000;

struct Access {
    uint16_t port;
    uint8_t value;
    bool write;
    bool operator==(const Access&) const = default;
};
inline Access Wr(uint16_t port, uint8_t value) {
    return {port, value, true};
}

inline std::string show(const std::vector<Access>& v) {
    std::string s;
    char buf[24];
    for (const Access& a : v) {
        std::snprintf(buf, sizeof buf, "%s %03X=%02X; ", a.write ? "out" : "in", a.port, a.value);
        s += buf;
    }
    return s;
}

// A UART model on COM1 and how many bytes one transmitter-empty interrupt sends with it:
// 16 only where the FIFO works.
struct ModelCase {
    const char* spec;
    unsigned per_interrupt;
};
inline std::ostream& operator<<(std::ostream& os, const ModelCase& c) {
    return os << c.spec;
}
inline const ModelCase kModels[] = {
    {"scripted", 16},
    {"scripted,uart=16550", 1},
    {"scripted,uart=16450", 1},
    {"scripted,uart=8250", 1},
};

class Board {
public:
    struct Options {
        std::string com1 = "scripted"; // empty: no UART at 3F8h
        std::string com3;              // COM3 at 3E8h, on IRQ 4 as well
        bool idle = true;              // false: the clock moves only when the test moves it
    };
    Board() : Board(Options{}) {}
    explicit Board(const Options& o) {
        vpc::MachineConfig cfg = testing_support::test_config(dir_.path());
        cfg.com[0] = o.com1;
        cfg.com[2] = o.com3;
        cfg.idle = o.idle;
        m = vpc::make_machine(cfg);
        // The driver's globals start as at program load.
        dos::gp_port_info = nullptr;
        dos::g_num_ports = 0;
        dos::g_uart_irq = 0;
        dos::gp_ctrlbrk_vector = nullptr;
        dos::gp_orig_asynch_vector = nullptr;
        table_ = std::make_unique<dos::t_port_info[]>(2);
        m->ports.trace = [this](uint16_t port, uint8_t v, bool w) {
            if (tracing_) trace_.push_back({port, v, w});
        };
    }
    ~Board() { m->ports.trace = nullptr; }

    // The script may gain earlier events: the machine looks at the deadlines again.
    vpc::ScriptedBackend& line(unsigned com = 0) {
        m->reschedule();
        return dynamic_cast<vpc::ScriptedBackend&>(m->com[com]->line());
    }
    vpc::Uart16550& chip() { return m->com[0]->uart(); }
    // Entry `n` of the driver's table (two entries; the tests use one unless they say).
    dos::t_port_info& port(unsigned n = 0) { return table_[n]; }

    // One port at `base`, 8N1 at 19200 bit/s on IRQ 4, as the terminal sets it up.
    void configure(uint16_t base = kCom1, bool obey_rts_cts = false, uint32_t baud = 19200) {
        dos::g_num_ports = 1;
        dos::gp_port_info = &table_[0];
        dos::g_uart_irq = kIrq4;
        port().base_address = base;
        port().baud_rate = baud;
        port().data_bits = 8;
        port().parity = 0;
        port().stop_bits = 1;
        port().obey_rts_cts = obey_rts_cts ? 1 : 0;
    }
    void init_ok(bool obey_rts_cts = false, uint32_t baud = 19200) {
        configure(kCom1, obey_rts_cts, baud);
        ASSERT_EQ(dos::Init_UART(), 1) << screen();
    }

    // Port accesses between start_trace() and take_trace(); only those of `lo`..`hi`.
    void start_trace() {
        trace_.clear();
        tracing_ = true;
    }
    std::vector<Access> take_trace(uint16_t lo = 0, uint16_t hi = 0xFFFF) {
        tracing_ = false;
        std::vector<Access> out;
        for (const Access& a : trace_)
            if (a.port >= lo && a.port <= hi) out.push_back(a);
        trace_.clear();
        return out;
    }

    // The text screen's lines that hold text, each without its trailing blanks.
    std::string screen() const { return m->video->text_lines(); }

    uint64_t now() { return m->clock().now(); }
    // Moves the clock to `t`; the machine replays every event up to it, one per safe point.
    void run_until(uint64_t t) {
        static_cast<vpc::VirtualClock&>(m->clock()).set(t);
        do
            (void)dos::inp(0x80);
        while (m->now() < t);
    }
    // Passes safe points (the virtual clock jumping from deadline to deadline while they
    // spin) until `done` holds; false if it never does within the bound, or if nothing is
    // left that could make it hold.
    template <class Pred> bool spin_until(Pred done, long bound = 5'000'000) {
        try {
            for (long k = 0; k < bound; ++k) {
                if (done()) return true;
                (void)dos::inp(0x80);
            }
        } catch (const vpc::Stalled&) {
        }
        return done();
    }
    // One Read_char on port 1. A program does something with every byte it reads; the write
    // to an unused port stands for that, so that draining the ring is not taken for a spin.
    int16_t read_entry() {
        const int16_t e = dos::Read_char(1);
        if (e >= 0) dos::outp(0x80, 0);
        return e;
    }
    bool fifo_empty() { return chip().rx_space() == (chip().fifo_enabled() ? 16u : 1u); }
    // The receive entries, read until the ring is empty and nothing more is on its way (an
    // entry may arrive in the interrupt that Read_char's own enable lets in).
    std::vector<int> take_entries() {
        std::vector<int> out;
        try {
            for (long k = 0; k < 5'000'000; ++k) {
                const int16_t e = read_entry();
                if (e >= 0)
                    out.push_back(e);
                else if (rx_count() == 0 && fifo_empty() && line().waiting() == 0)
                    break;
            }
        } catch (const vpc::Stalled&) {
        }
        return out;
    }

    // Entries waiting in the receive ring.
    unsigned rx_count() {
        const unsigned head = port().rx_head, tail = port().rx_tail;
        return ((tail + dos::RX_BUFFER_BYTES - head) % dos::RX_BUFFER_BYTES) / 2;
    }
    unsigned tx_count() {
        const unsigned head = port().tx_head, tail = port().tx_tail;
        return (tail + dos::TX_BUFFER_SIZE - head) % dos::TX_BUFFER_SIZE;
    }

    std::unique_ptr<vpc::Machine> m;

private:
    testing_support::TempDir dir_;
    std::unique_ptr<dos::t_port_info[]> table_;
    std::vector<Access> trace_;
    bool tracing_ = false;
};

} // namespace driver_test
