// The machine's time and its safe points: when devices catch up, when a handler runs, when the
// program thread sleeps and for how long.
//
// Two times. The host's clock runs on; the machine's time (now()) is what the program and the
// devices see. It follows the host's clock, except that it stops at each device event that
// fell due: a safe point of the main line moves it to the next event, lets every device catch
// up to that moment and then delivers what the event raised. So events that came due while
// the thread slept are replayed one by one, in order, each with its handler at its own moment,
// and the program sees the timing it would have seen had it been awake. The machine's time
// trails the host's by at most kMaxTrail.
//
// Idle. A spin is a run of input-only calls that delivered nothing, wrote nothing and returned
// nothing new. After kSpinCheck of them the program counts as waiting (waits_seen()); once it
// has spun beyond its credit, the thread sleeps on the host descriptors until the first moment at
// which something the program can observe changes (a device's wake deadline, a clock step the
// program read), or without a time-out when nothing is scheduled. The credit: every input a
// handler takes (a port read, a key test) buys the main line kCreditPerInput unproductive
// calls, so a program that takes what its handlers left in memory (a ring of received bytes) is
// not put to sleep while it does so.
//
// Wakes. A timed wake follows the one before it by at least kWakeGap, so a stream of device
// events costs at most one wake a millisecond; an isolated event wakes the thread at its
// moment, and a descriptor always wakes it at once.
#pragma once
#include <poll.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/board/clock.h"
#include "platform/board/cpu.h"
#include "platform/board/peripheral.h"
#include "platform/chips/pic8259.h"

namespace vpc {

// The DOS terminate service unwinds to the program's entry with this.
struct Terminated {
    int code;
};

// A spin on the virtual clock with nothing at all scheduled: the test would hang forever.
struct Stalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Scheduler;

// The machine's time as a Clock, for those that keep time the way the program sees it (the
// lines' wire logs and scripts).
class MachineTime final : public Clock {
public:
    explicit MachineTime(Scheduler& s) : s_(s) {}
    uint64_t now() override;
    int64_t epoch_at_start() const override;
    bool is_virtual() const override;

private:
    Scheduler& s_;
};

class Scheduler {
public:
    static constexpr uint64_t kMaxTrail = 1'000'000;     // the machine's time trails by <= 1 ms
    static constexpr uint64_t kWakeGap = 1'000'000;      // timed wakes at most one a millisecond
    static constexpr uint64_t kSpinFor = 20'000;         // nearer deadlines are spun through
    static constexpr uint64_t kPollInterval = 1'000'000; // host I/O while busy: every 1 ms
    static constexpr unsigned kSpinCheck = 16;           // unproductive calls that make a spin
    static constexpr uint32_t kCreditPerInput = 4;       // per input a handler takes
    static constexpr uint32_t kMaxCredit = 1u << 16;     // a few thousand bytes of backlog
    static constexpr unsigned kUnsureSleeps = 100;       // then 100 ms of short sleeps
    static constexpr uint32_t kAimlessCalls = 16384;     // virtual clock: calls before Stalled
    static constexpr uint32_t kHoldCalls = 4096;         // a waiting request holds the time

    Scheduler(Cpu& cpu, Pic8259& pic, std::unique_ptr<Clock> clock, bool idle);
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // ---- safe points -------------------------------------------------------------------
    void enter() {
        // Reading the host's clock costs more than the rest of a safe point, so it is read on
        // every 64th call; in between, devices see time move in steps of about a microsecond.
        if (exact_clock_ || (++clock_skip_ & 63) == 0) host_ = clock_->now();
        if (host_ >= next_event_ || host_ >= next_poll_ || signal_pending_)
            catch_up();
        else
            now_ = host_;
    }
    // A call that changed something or returned something new.
    void leave_productive() {
        progress();
        if (cpu_.in_handler || !cpu_.iflag) return;
        if (pic_.requesting()) deliver();
        if (monitor_waiting_) serve_monitor();
    }
    // An input-only call; `key` names what was read, `value` what it returned.
    void leave_input(uint32_t key, uint32_t value) {
        if (cpu_.in_handler) {
            // What a handler takes in, the main line will have to take from memory.
            if (credit_ < kMaxCredit)
                credit_ += kCreditPerInput;
            else
                credit_capped_ = true;
            return;
        }
        if (observe(key, value)) {
            leave_productive();
            return;
        }
        if (cpu_.iflag && pic_.requesting() && deliver()) {
            spin_calls_ = 0;
            return;
        }
        if (monitor_waiting_ && cpu_.iflag) serve_monitor();
        if (++spin_calls_ >= kSpinCheck) spin();
    }
    // Blocking services (a key read with nothing typed, DOS line input, the wait for a child)
    // call this in their loop: the machine keeps delivering interrupts, serving the monitor
    // and sleeping by the idle rule.
    void wait_step();

    // A program read a clock whose next step is at `t`: the idle sleep must wake by then.
    void watch_clock(uint64_t t) {
        if (t < clock_watch_) clock_watch_ = t;
    }
    // Devices changed their deadlines (a register write): recompute at the next safe point.
    void reschedule() { next_event_ = 0; }
    // The machine's time.
    uint64_t now() const { return now_; }
    // The host's clock (a virtual one in tests), and the machine's time as a clock.
    Clock& clock() { return *clock_; }
    Clock& machine_time() { return machine_time_; }

    // How many times the program has been found waiting. A line that holds its next bytes
    // until the program has come back to waiting compares it and asks to be told.
    uint64_t waits_seen() const { return waits_seen_; }
    void tell_when_waiting() { wait_wanted_ = true; }

    // How often the idle rule put the thread to sleep (benchmarks report it).
    uint64_t sleeps() const { return sleeps_; }

    // ---- devices and host descriptors ----------------------------------------------------
    void attach(Peripheral* p);
    void detach(Peripheral* p);
    void clear_peripherals() { peripherals_.clear(); }
    // Polls host descriptors now, waiting at most `timeout_ms` (negative: no limit).
    void poll_host(int timeout_ms);

    // The monitor has a request waiting to be served at the next polling safe point.
    void monitor_ready() { monitor_waiting_ = true; }
    std::function<void()> serve_monitor_hook;

    // A termination signal arrived (called from the signal handler). It also wakes an idle
    // sleep through the signal pipe, if one was made.
    static void note_signal(int sig);
    static void make_signal_pipe();
    // Throws Terminated for a termination signal that arrived.
    static void act_on_signal();
    static inline volatile sig_atomic_t signal_pending_ = 0;

private:
    void progress() {
        spin_calls_ = 0;
        aimless_calls_ = 0;
        clock_watch_ = kNever;
    }
    void catch_up();
    void step();
    bool request_holds_time();
    void advance_devices();
    bool deliver();
    bool observe(uint32_t key, uint32_t value);
    void spin();
    void spin_virtual(uint64_t d);
    void sleep_until(uint64_t deadline);
    // Polls host descriptors until one is ready or `deadline` (0: do not wait, kNever: no
    // limit), then lets their owners act. True when a descriptor was ready.
    bool poll_host_until(uint64_t deadline);
    uint64_t earliest_event() const;
    uint64_t earliest_wake() const;
    void serve_monitor();

    Cpu& cpu_;
    Pic8259& pic_;
    std::unique_ptr<Clock> clock_;
    MachineTime machine_time_{*this};
    const bool idle_;
    bool exact_clock_ = false;
    unsigned clock_skip_ = 0;
    uint64_t host_ = 0;       // the host's clock at the last reading
    uint64_t now_ = 0;        // the machine's time
    uint64_t next_event_ = 0; // the earliest device event; 0: to be recomputed
    uint64_t woken_ = 0;      // the host's time at which the last idle sleep ended
    uint64_t next_poll_ = 0;
    uint64_t clock_watch_ = kNever;
    uint64_t last_timed_wake_ = 0;
    uint32_t held_calls_ = 0;    // safe points for which a waiting request has held the time
    uint32_t handler_calls_ = 0; // safe points of the running handler that held the time
    unsigned spin_calls_ = 0;
    uint32_t credit_ = 0;
    bool credit_capped_ = false; // more input came than the credit could stand for
    unsigned unsure_sleeps_ = 0; // sleeps bounded to kWakeGap after such credit ran out
    uint32_t aimless_calls_ = 0;
    uint64_t waits_seen_ = 0;
    bool wait_wanted_ = false;
    uint64_t sleeps_ = 0;
    bool monitor_waiting_ = false;
    bool handler_waits_ = false; // a handler is in a blocking wait: its time runs
    std::vector<Peripheral*> peripherals_;
    struct Seen {
        uint32_t key = ~0u;
        uint32_t value = 0;
    };
    Seen seen_[512]; // 256 sets of two
    std::vector<pollfd> fds_;
    std::vector<Peripheral*> fd_owner_;

    static inline int signal_pipe_[2] = {-1, -1};
};

inline uint64_t MachineTime::now() {
    return s_.now();
}
inline int64_t MachineTime::epoch_at_start() const {
    return s_.clock().epoch_at_start();
}
inline bool MachineTime::is_virtual() const {
    return s_.clock().is_virtual();
}

} // namespace vpc
