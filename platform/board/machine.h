// The virtual PC: everything a program touches.
//
// Every platform call is a safe point: enter() lets the devices catch up with time and host
// I/O, the call does its effect, then leave_*() delivers at most one hardware interrupt (while
// the flag is set and no handler runs) and keeps the idle accounting. The rules of time and
// safe points are the scheduler's (scheduler.h).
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
#include "platform/board/event_log.h"
#include "platform/board/irq_wiring.h"
#include "platform/board/keyboard.h"
#include "platform/board/line_status.h"
#include "platform/board/log.h"
#include "platform/board/memory_bus.h"
#include "platform/board/outside.h"
#include "platform/board/peripheral.h"
#include "platform/board/port_bus.h"
#include "platform/board/scheduler.h"
#include "platform/board/speaker.h"
#include "platform/chips/pic8259.h"
#include "platform/chips/pit8254.h"

namespace vpc {

class Video;
class Dos;
class MouseDriver;
class SerialPort;
class TimerPorts;

// The machine could not be put together (a missing font, a bad line setting).
struct BootError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Machine {
public:
    // A machine with what `outside` gives it; without a line maker it has no serial ports,
    // without a monitor or display maker no monitor and no display.
    explicit Machine(const MachineConfig& cfg, Outside outside = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // ---- safe points: see scheduler.h ----------------------------------------------------
    void enter() { sched.enter(); }
    void leave_productive() { sched.leave_productive(); }
    void leave_input(uint32_t read, uint32_t value) { sched.leave_input(read, value); }
    void leave_quiet() { sched.leave_quiet(); }
    void watch_clock(uint64_t t) { sched.watch_clock(t); }
    void reschedule() { sched.reschedule(); }
    uint64_t now() const { return sched.now(); }
    uint64_t sleeps() const { return sched.sleeps(); }
    Clock& clock() { return sched.clock(); }
    void wait_step() { sched.wait_step(); }
    uint64_t waits_seen() const { return sched.waits_seen(); }
    void tell_when_waiting() { sched.tell_when_waiting(); }

    // ---- interrupts --------------------------------------------------------------------
    // Software interrupt `n` with the register block `r` (in and out).
    void int86(uint8_t n, Regs& r);
    // Calls a vector the way the INT instruction would: flag cleared, restored on return.
    void call_vector(uint8_t n);
    // The DOS services are the machine's own (no program has taken over int 21h).
    bool dos_vector_is_own() const;

    // ---- parts -------------------------------------------------------------------------
    const MachineConfig cfg;
    const Outside outside;
    PortBus ports;
    MemoryBus mem;
    Bda bda;
    Cpu cpu;
    Pic8259 pic;
    Pit8254 pit; // at 40h-43h with port B at 61h: see timer_ports.h
    IrqWiring irqs{pic};
    Scheduler sched;
    Keyboard keyboard;
    Log log;
    EventLog events;
    Speaker speaker{events};
    std::unique_ptr<Video> video;
    std::unique_ptr<Dos> dos;
    // The resident mouse driver; none with the configuration's mouse off.
    std::unique_ptr<MouseDriver> mouse;
    std::unique_ptr<SerialPort> com[4];
    // The lines' state for the person: what the displays' status lines show.
    const LineStatusView& line_status() const { return com_status_; }
    std::unique_ptr<Frontend> monitor;
    std::unique_ptr<Frontend> display;

    void attach(Peripheral* p) { sched.attach(p); }
    void detach(Peripheral* p) { sched.detach(p); }
    void set_irq(unsigned irq, bool high) { pic.set_line(irq, high); }

    // Beeps, tones and mode sets for the monitor's `events`.
    void record(const MachineEvent& e) { events.record(e); }
    std::vector<MachineEvent> take_events() { return events.take(); }

    // The monitor has a request waiting to be served at the next polling safe point.
    void monitor_ready() { sched.monitor.ready(); }
    // Polls host descriptors now (the monitor and backends use it while the program ends).
    void poll_host(int timeout_ms) { sched.poll_host(timeout_ms); }
    // The program is ending with `code`: write out lines, reply to waiters, restore the host.
    void shutdown(int code);

    // A termination signal arrived (called from the signal handler).
    static void note_signal(int sig) { TerminationSignal::note(sig); }
    static void make_signal_pipe() { TerminationSignal::make_pipe(); }

private:
    class ComStatus final : public LineStatusView {
    public:
        explicit ComStatus(const Machine& m) : m_(m) {}
        LineStatus status(int port) const override;

    private:
        const Machine& m_;
    };

    void boot();
    void release();
    void install_default_vectors();
    std::unique_ptr<PortDevice> pic_ports_;
    std::unique_ptr<TimerPorts> timer_ports_;
    ComStatus com_status_{*this};
};

// A platform call made while no machine exists (before make_machine(), after it ended): a
// program run outside its machine, or a test that calls the C library without one.
struct NoMachine : std::logic_error {
    using std::logic_error::logic_error;
};

// The machine the running program sees. One at a time per process.
namespace detail {
inline Machine* g_current = nullptr;
[[noreturn]] void no_current_machine();
} // namespace detail
inline Machine& current() {
    if (!detail::g_current) [[unlikely]]
        detail::no_current_machine();
    return *detail::g_current;
}
inline bool has_current() {
    return detail::g_current != nullptr;
}

} // namespace vpc
