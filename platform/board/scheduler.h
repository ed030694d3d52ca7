// The machine's time and its safe points: when devices catch up, when a handler runs, when the
// program thread sleeps and for how long.
//
// Two times. The host's clock runs on; the machine's time (now()) is what the program and the
// devices see. It follows the host's clock, except that it stops at each device event that
// fell due: a safe point of the main line moves it to the next event, lets every device catch
// up to that moment and then delivers what the event raised. So events that came due while
// the thread slept are replayed one by one, in order, each with its handler at its own moment,
// and the program sees the timing it would have seen had it been awake. The machine's time
// trails the host's by at most kMaxTrail; a waiting program whose next event is nearer than
// kSpinFor has its time moved there at once, so it may lead, by at most kMaxLead.
//
// Idle. A spin is a run of input-only calls that delivered nothing, wrote nothing and returned
// nothing new. After kSpinCheck of them the program counts as waiting (waits_seen()); once it
// has spun beyond its credit, the thread sleeps on the host descriptors until the first moment at
// which something the program can observe changes (a device's wake deadline, a clock step the
// program read), or without a time-out when nothing is scheduled. The credit: every input a
// handler takes (a port read, a key test) buys the main line InputCredit::kPerInput unproductive
// calls, so a program that takes what its handlers left in memory (a ring of received bytes) is
// not put to sleep while it does so.
//
// Wakes. A timed wake follows the one before it by at least kWakeGap, so a stream of device
// events costs at most one wake a millisecond; an isolated event wakes the thread at its
// moment, and a descriptor always wakes it at once.
#pragma once
#include <poll.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/board/clock.h"
#include "platform/board/cpu.h"
#include "platform/board/idle_rule.h"
#include "platform/board/monitor_hook.h"
#include "platform/board/peripheral.h"
#include "platform/board/termination_signal.h"
#include "platform/chips/pic8259.h"

namespace vpc {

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
    static constexpr uint64_t kSpinFor = 40'000;         // nearer deadlines are jumped to
    static constexpr uint64_t kMaxLead = 300'000;        // by the machine's time, this far
    static constexpr uint64_t kPollInterval = 1'000'000; // host I/O while busy: every 1 ms
    static constexpr unsigned kSpinCheck = 16;           // unproductive calls that make a spin
    static constexpr uint32_t kAimlessCalls = 16384;     // virtual clock: calls before Stalled
    static constexpr uint32_t kHoldCalls = 4096;         // a waiting request holds the time

    Scheduler(Cpu& cpu, Pic8259& pic, std::unique_ptr<Clock> clock, bool idle);
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // ---- safe points -------------------------------------------------------------------
    // With nothing due, a compare and a branch: next_check_ folds the next device event, the
    // next look at the host descriptors and a machine's time that trails the host's into one
    // moment, and the host's clock, which costs more than the rest of a safe point, is read on
    // every kClockEvery-th call (devices see time move in steps of about a microsecond).
    void enter() {
        if (++calls_ == clock_at_ || host_ >= next_check_) [[unlikely]]
            enter_slow();
    }
    // A call that changed something or returned something new.
    void leave_productive() {
        progress();
        if (cpu_.in_handler || !cpu_.iflag) return;
        if (pic_.requesting()) deliver();
        if (monitor.waiting()) monitor.serve();
    }
    // An input-only call; `read` is which read it made (clib_shared.h: the kind of read with
    // its port, vector, service or address), `value` what it returned.
    void leave_input(uint32_t read, uint32_t value) {
        if (cpu_.in_handler) {
            // What a handler takes in, the main line will have to take from memory.
            credit_.bought();
            return;
        }
        if (reads_.is_new(read, value)) {
            leave_productive();
            return;
        }
        leave_unproductive();
    }
    // A call that returns nothing and changes nothing the program reads (disable, enable):
    // an input-only call that never returns anything new.
    void leave_quiet() {
        if (cpu_.in_handler) return; // it took nothing in: it buys the main line nothing
        leave_unproductive();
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
    void reschedule() { recompute_events(); }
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

    // The monitor's requests, served at safe points of the main line with interrupts on.
    MonitorHook monitor;

private:
    void progress() {
        spin_calls_ = 0;
        aimless_calls_ = 0;
        clock_watch_ = kNever;
    }
    void enter_slow();
    void catch_up();
    // The devices' deadlines are asked again at the next safe point.
    void recompute_events() {
        next_event_ = 0;
        next_check_ = 0;
    }
    // The moment the next safe point must do more than the fast path: the next device event,
    // the next poll, or at once while the machine's time trails the host's. A handler that
    // holds the time has nothing due until the hold ends, however far the host's clock has
    // gone past the next event (as it has while a wake is replayed): only the clock's readings
    // and the hold's last call look again.
    void set_next_check() {
        if (handler_holds()) {
            next_check_ = kNever;
            clock_at_ = std::min(clock_at_, handler_from_ + kHoldCalls);
            return;
        }
        next_check_ = now_ < host_ ? 0 : std::min(next_event_, next_poll_);
    }
    bool handler_holds() const {
        return cpu_.in_handler && !handler_waits_ && calls_ - handler_from_ < kHoldCalls;
    }
    void step();
    bool request_holds_time();
    void advance_devices();
    bool deliver();
    // The rest of an input-only call of the main line that returned nothing new.
    void leave_unproductive() {
        if (cpu_.iflag && pic_.requesting() && deliver()) {
            spin_calls_ = 0;
            return;
        }
        if (monitor.waiting() && cpu_.iflag) monitor.serve();
        if (++spin_calls_ >= kSpinCheck) spin();
    }
    void spin();
    void spin_virtual(uint64_t d);
    void sleep_until(uint64_t deadline);
    // Polls host descriptors until one is ready or `deadline` (0: do not wait, kNever: no
    // limit), then lets their owners act. True when a descriptor was ready.
    bool poll_host_until(uint64_t deadline);
    uint64_t earliest_event() const;
    uint64_t earliest_wake() const;

    Cpu& cpu_;
    Pic8259& pic_;
    std::unique_ptr<Clock> clock_;
    MachineTime machine_time_{*this};
    const bool idle_;
    bool exact_clock_ = false;
    static constexpr unsigned kClockEvery = 64; // host clock readings: one per so many calls
    unsigned clock_every_ = kClockEvery;        // 1 on the virtual clock
    uint64_t calls_ = 0;                        // safe points so far
    uint64_t clock_at_ = 1;                     // the safe point of the next reading
    uint64_t next_check_ = 0;                   // see set_next_check()
    uint64_t host_ = 0;                         // the host's clock at the last reading
    uint64_t now_ = 0;                          // the machine's time
    uint64_t next_event_ = 0;                   // the earliest device event; 0: to be recomputed
    uint64_t woken_ = 0; // the host's time at which the last idle sleep ended
    uint64_t next_poll_ = 0;
    uint64_t clock_watch_ = kNever;
    uint64_t last_timed_wake_ = 0;
    uint32_t held_calls_ = 0;   // safe points for which a waiting request has held the time
    uint64_t handler_from_ = 0; // the safe point at which the running handler was called
    unsigned spin_calls_ = 0;
    InputCredit credit_;
    ReadHistory reads_;
    uint32_t aimless_calls_ = 0;
    uint64_t waits_seen_ = 0;
    bool wait_wanted_ = false;
    uint64_t sleeps_ = 0;
    bool handler_waits_ = false; // a handler is in a blocking wait: its time runs
    std::vector<Peripheral*> peripherals_;
    std::vector<pollfd> fds_;
    std::vector<Peripheral*> fd_owner_;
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
