// The virtual PC: everything a program touches, and the safe-point rule that ties the program
// thread to the devices, the host and the interrupt controller.
//
// Every platform call is a safe point: enter() lets the devices catch up with time and host
// I/O, the call does its effect, then leave_*() delivers at most one hardware interrupt (while
// the flag is set and no handler runs) and keeps the idle accounting.
#pragma once
#include <csignal>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/board/bda.h"
#include "platform/board/clock.h"
#include "platform/board/config.h"
#include "platform/board/cpu.h"
#include "platform/board/keyboard.h"
#include "platform/board/log.h"
#include "platform/board/memory_bus.h"
#include "platform/board/peripheral.h"
#include "platform/board/port_bus.h"
#include "platform/chips/pic8259.h"

namespace vpc {

class Video;
class Dos;
class Monitor;
class Display;
class SerialPort;

// The DOS terminate service unwinds to the program's entry with this.
struct Terminated {
    int code;
};

// A spin on the virtual clock with nothing at all scheduled: the test would hang forever.
struct Stalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The machine could not be put together (a missing font, a bad line setting).
struct BootError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct MachineEvent {
    uint64_t time_ns;
    enum Kind { Beep, Tone, ModeSet } kind;
    unsigned hz = 0;
    unsigned ms = 0;
    unsigned mode = 0;
};

class Machine {
public:
    explicit Machine(const MachineConfig& cfg);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // ---- safe points -------------------------------------------------------------------
    void enter() {
        // Reading the host's clock costs more than the rest of a safe point, so it is read on
        // every sixteenth call; in between, devices see time move in steps of a few calls.
        if (exact_clock_ || (++clock_skip_ & 15) == 0) now_ = clock_->now();
        if (now_ >= next_deadline_ || now_ >= next_poll_ || signal_pending_) catch_up(now_);
    }
    // A call that changed something or returned something new.
    void leave_productive() {
        spin_calls_ = 0;
        aimless_calls_ = 0;
        spin_start_ = 0;
        clock_watch_ = kNever;
        if (cpu.in_handler || !cpu.iflag) return;
        if (pic.requesting()) deliver();
        if (monitor_waiting_) serve_monitor();
    }
    // An input-only call; `key` names what was read, `value` what it returned.
    void leave_input(uint32_t key, uint32_t value) {
        // Inside a handler nothing is delivered and nothing counts as a spin.
        if (cpu.in_handler) return;
        if (observe(key, value)) {
            leave_productive();
            return;
        }
        if (cpu.iflag && pic.requesting() && deliver()) {
            spin_calls_ = 0;
            aimless_calls_ = 0;
            spin_start_ = 0;
            return;
        }
        if (monitor_waiting_ && cpu.iflag) serve_monitor();
        // What a handler left in program memory (a received byte in a ring) is taken by
        // calls that look unproductive: each handler run buys a few of them.
        if (spin_credit_) {
            --spin_credit_;
            return;
        }
        if (++spin_calls_ >= kSpinCheck) spin();
    }
    // A program read a clock whose next step is at `t`: the idle sleep must wake by then.
    void watch_clock(uint64_t t) {
        if (t < clock_watch_) clock_watch_ = t;
    }
    // Devices changed their deadlines (a register write): recompute at the next safe point.
    void reschedule() { next_deadline_ = 0; }
    uint64_t now() const { return now_; }
    // How often the idle rule put the machine to sleep (benchmarks report it).
    uint64_t sleeps() const { return sleeps_; }
    Clock& clock() { return *clock_; }

    // Blocking services (a key read with nothing typed, DOS line input, the wait for a child)
    // call this in their loop: the machine keeps delivering interrupts, serving the monitor
    // and sleeping by the idle rule.
    void wait_step();

    // ---- interrupts --------------------------------------------------------------------
    // Software interrupt `n` with the register block `r` (in and out).
    void int86(uint8_t n, Regs& r);
    // Calls a vector the way the INT instruction would: flag cleared, restored on return.
    void call_vector(uint8_t n);

    // ---- parts -------------------------------------------------------------------------
    const MachineConfig cfg;
    PortBus ports;
    MemoryBus mem;
    Bda bda;
    Cpu cpu;
    Pic8259 pic;
    Keyboard keyboard;
    Log log;
    std::unique_ptr<Video> video;
    std::unique_ptr<Dos> dos;
    std::unique_ptr<SerialPort> com[4];
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<Display> display;

    void attach(Peripheral* p);
    void detach(Peripheral* p);
    void set_irq(unsigned irq, bool high) { pic.set_line(irq, high); }

    // Beeps, tones and mode sets for the monitor's `events`.
    void record(MachineEvent e);
    std::vector<MachineEvent> take_events();
    // The speaker: a tone from sound() until nosound() becomes one event with its length.
    void speaker_on(unsigned hz);
    void speaker_off();

    // The monitor has a request waiting to be served at the next polling safe point.
    void monitor_ready() { monitor_waiting_ = true; }
    // Polls host descriptors now (the monitor and backends use it while the program ends).
    void poll_host(int timeout_ms);
    // The program is ending with `code`: write out lines, reply to waiters, restore the host.
    void shutdown(int code);

    // A termination signal arrived (called from the signal handler). It also wakes an idle
    // sleep through the signal pipe, if one was made.
    static void note_signal(int sig);
    static void make_signal_pipe();

private:
    static constexpr unsigned kSpinCheck = 16;
    static constexpr uint32_t kCreditPerHandler = 4;
    static constexpr uint32_t kAimlessCalls = 16384; // about half a millisecond
    bool aimless();
    void boot();
    void release();
    void catch_up(uint64_t t);
    bool deliver();
    bool observe(uint32_t key, uint32_t value);
    void spin();
    void sleep_until(uint64_t deadline);
    // Polls host descriptors until one is ready or `deadline` (0: do not wait, kNever: no
    // limit), then lets their owners act.
    void poll_host_until(uint64_t deadline);
    uint64_t earliest_deadline() const;
    void serve_monitor();
    void install_default_vectors();

    std::unique_ptr<Clock> clock_;
    std::unique_ptr<PortDevice> pic_ports_;
    std::vector<Peripheral*> peripherals_;
    std::vector<MachineEvent> events_;
    unsigned tone_hz_ = 0;
    uint64_t tone_start_ = 0;
    uint64_t now_ = 0;
    bool exact_clock_ = false;
    unsigned clock_skip_ = 0;
    uint64_t next_deadline_ = 0;
    uint64_t next_poll_ = 0;
    uint64_t clock_watch_ = kNever;
    uint64_t spin_start_ = 0;
    unsigned spin_calls_ = 0;
    uint32_t spin_credit_ = 0;
    uint32_t aimless_calls_ = 0;
    uint64_t sleeps_ = 0;
    bool monitor_waiting_ = false;
    struct Seen {
        uint32_t key = ~0u;
        uint32_t value = 0;
    };
    Seen seen_[512]; // 256 sets of two
    std::vector<pollfd> fds_;
    std::vector<Peripheral*> fd_owner_;

public:
    static inline volatile sig_atomic_t signal_pending_ = 0;
    static inline int signal_pipe_[2] = {-1, -1};
};

// The machine the running program sees. One at a time per process.
namespace detail {
inline Machine* g_current = nullptr;
}
inline Machine& current() {
    return *detail::g_current;
}
inline bool has_current() {
    return detail::g_current != nullptr;
}

} // namespace vpc
