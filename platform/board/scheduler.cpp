#include "platform/board/scheduler.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace vpc {

Scheduler::Scheduler(Cpu& cpu, Pic8259& pic, std::unique_ptr<Clock> clock, bool idle)
    : cpu_(cpu), pic_(pic), clock_(std::move(clock)), idle_(idle) {
    exact_clock_ = clock_->is_virtual();
    if (exact_clock_) clock_every_ = 1;
    // A sleep may end up to 50 us after its deadline: events a few character times apart
    // then share one wake-up. The machine's time does not suffer for it: the events are
    // replayed at their own moments.
    prctl(PR_SET_TIMERSLACK, 50000UL, 0UL, 0UL, 0UL);
    host_ = now_ = clock_->now();
}

void Scheduler::attach(Peripheral* p) {
    peripherals_.push_back(p);
    reschedule();
}

void Scheduler::detach(Peripheral* p) {
    std::erase(peripherals_, p);
    reschedule();
}

// ---- time ------------------------------------------------------------------------------

void Scheduler::enter_slow() {
    if (calls_ >= clock_at_) {
        clock_at_ = calls_ + clock_every_;
        // A handler that holds the time has no use for the host's clock (set_next_check()
        // brings the reading back at the hold's last call).
        if (!handler_holds()) host_ = clock_->now();
    }
    if (host_ >= next_event_ || host_ >= next_poll_ || TerminationSignal::pending())
        catch_up();
    else if (cpu_.in_handler || (pic_.requesting() && !cpu_.iflag))
        step(); // a handler's time stands still, and so does a request's that waits
    else if (host_ > now_)
        now_ = host_; // nothing falls due before it: a request the flag lets through is
                      // delivered at the end of this call, and its handler sees this moment
    set_next_check();
}

void Scheduler::catch_up() {
    TerminationSignal::act();
    if (host_ >= next_poll_) {
        next_poll_ = host_ + kPollInterval;
        poll_host_until(0);
    }
    step();
    set_next_check();
}

void Scheduler::advance_devices() {
    for (auto* p : peripherals_)
        p->advance(now_);
    next_event_ = earliest_event();
    // A device that could not act on a deadline it reported is asked again a little later,
    // not at every safe point.
    if (next_event_ <= now_) next_event_ = now_ + 1'000;
    set_next_check();
}

// Moves the machine's time to the next device event, or to the host's time when none is due
// before it. Inside a handler the time stands still (the handler sees the moment it was
// called at), however slowly the host runs it: on the PC a handler takes microseconds, and a
// character that arrived while it ran would overrun the one it is taking. Only a handler that
// goes on for kHoldCalls safe points (one that polls a device in a loop) lets the time go on,
// trailing the host by at most kMaxTrail; one that waits (delay, a blocking service) has its
// time run as on the PC, where a wait inside an interrupt routine takes as long as anywhere.
void Scheduler::step() {
    if (next_event_ == 0) advance_devices(); // state changed at the current moment
    uint64_t target = std::min(next_event_, host_);
    if (cpu_.in_handler && !handler_waits_) {
        if (handler_holds()) return;
        target = now_;
    } else if (target > now_ && request_holds_time()) {
        return;
    }
    // The program was asleep until woken_: what fell due meanwhile is replayed exactly, since
    // it would have served every event. Beyond that, a main line that runs long between safe
    // points lets its time fall behind by at most kMaxTrail; on the virtual clock time moves
    // only as the test moves it, so it is never pushed.
    if (!exact_clock_ && now_ >= woken_ && host_ > kMaxTrail)
        target = std::max(target, host_ - kMaxTrail);
    if (target <= now_) return;
    now_ = target;
    if (now_ >= next_event_) advance_devices();
}

// An interrupt request that waits for the main line holds the machine's time where it is. The
// program has the flag off for a few statements (a ring's update between disable and enable):
// on the PC that takes microseconds, so the next character cannot arrive before the handler
// has taken the last one. Replaying events one per safe point would otherwise let a stretch
// of two or three safe points stand for as many character times and overrun a receiver that
// holds one character. The hold is counted in the program's own safe points, not in the host's
// time, which also runs while the host thread is descheduled: a program that keeps the flag
// off for real (kHoldCalls safe points, some milliseconds of a PC's port accesses) lets the
// time go on, as the PC's would.
bool Scheduler::request_holds_time() {
    if (exact_clock_ || cpu_.in_handler || !pic_.requesting() || pic_.pending() < 0) {
        held_calls_ = 0;
        return false;
    }
    if (held_calls_ >= kHoldCalls) return false;
    ++held_calls_;
    return true;
}

uint64_t Scheduler::earliest_event() const {
    uint64_t d = kNever;
    for (auto* p : peripherals_)
        d = std::min(d, p->deadline());
    return d;
}

uint64_t Scheduler::earliest_wake() const {
    uint64_t d = kNever;
    for (auto* p : peripherals_)
        d = std::min(d, p->wake_deadline());
    return d;
}

// ---- interrupts ------------------------------------------------------------------------

bool Scheduler::deliver() {
    if (!cpu_.iflag || cpu_.in_handler) return false;
    const int irq = pic_.pending();
    if (irq < 0) return false;
    pic_.acknowledge(static_cast<unsigned>(irq));
    cpu_.in_handler = true;
    cpu_.iflag = false;
    handler_from_ = calls_;
    set_next_check(); // the handler's time stands still: its safe points take the fast path
    {
        struct Restore {
            Cpu& c;
            ~Restore() {
                c.in_handler = false;
                c.iflag = true;
            }
        } restore{cpu_};
        cpu_.vectors[pic_.vector_base() + irq]();
    }
    set_next_check(); // the main line's time may trail the host's again
    return true;
}

// ---- the idle rule -----------------------------------------------------------------------

void Scheduler::spin() {
    spin_calls_ = 0;
    // A request that is waiting to be delivered (raised while the monitor was served, or
    // while the program has interrupts off for a moment, as around a ring's update) ends no
    // sleep: it is taken at the first safe point that may, so the thread does not sleep.
    if (!cpu_.in_handler && pic_.pending() >= 0) return;
    ++waits_seen_;
    if (wait_wanted_) {
        // A line holds bytes until the program waits again: it delivers them at the next
        // safe point, so there is no sleep now.
        wait_wanted_ = false;
        recompute_events();
        return;
    }
    // While credit is left and nothing is due near the last clock reading, the program may
    // still be taking what its handlers left in memory: it goes on without the clock being
    // read or every device being asked (the credit ends after a record in some two thousand
    // of these).
    if (credit_.left() && next_event_ != 0 &&
        (!idle_ || std::min(next_event_, clock_watch_) > host_ + kWakeGap)) {
        credit_.spend(kSpinCheck);
        return;
    }
    const bool exact = clock_->is_virtual();
    if (idle_) {
        host_ = clock_->now();
        set_next_check(); // the next safe point brings the machine's time to this reading
        if (clock_watch_ <= host_) clock_watch_ = kNever; // a step already passed wakes nothing
        if (!exact && next_event_ <= host_) {
            // Events fell due while the program worked: replay them before anything sleeps.
            step();
            set_next_check();
            return;
        }
    }
    // On the virtual clock every event may end the wait, since jumping there costs nothing.
    uint64_t wake = std::min(exact ? earliest_event() : earliest_wake(), clock_watch_);
    if (credit_.left() && (!idle_ || wake == kNever || wake > host_ + kWakeGap)) {
        // The program may still be taking what its handlers left in memory. With an event
        // near, it sleeps until then instead: a wrong guess costs it no more than that.
        credit_.spend(kSpinCheck);
        return;
    }
    if (!idle_) return;
    if (exact) {
        spin_virtual(wake);
        return;
    }
    // next_event_ is known here: a spin that found it to be recomputed has stepped above.
    const uint64_t near = std::min(wake, next_event_);
    if (near != kNever && near <= std::max(host_, now_) + kSpinFor && near <= host_ + kMaxLead) {
        // Closer than a sleep is worth: the machine's time goes there at once, ahead of the
        // host's by at most kMaxLead, where a spin to it would have ended. The program is
        // waiting, and the clocks it reads are in the wake, so it cannot tell the difference.
        // An event that would wake nobody is jumped to as well, so a chain of them (the
        // FIFO's time-outs handing over one byte each) passes in one go.
        if (near > now_) {
            now_ = near;
            advance_devices();
        }
        return;
    }
    // Before the thread sleeps, the frontends look at what the program has left on the
    // screen: a monitor wait it satisfies is answered at the next safe point, not at the next
    // event.
    advance_devices();
    if (monitor.waiting() && cpu_.iflag && !cpu_.in_handler) return;
    wake = std::min(earliest_wake(), clock_watch_);
    uint64_t gap = kWakeGap;
    for (auto* p : peripherals_)
        gap = std::max(gap, p->stream_gap());
    uint64_t until = wake == kNever ? kNever : std::max(wake, last_timed_wake_ + gap);
    if (until > host_ + kWakeGap) {
        // The credit ran out after more input than it could stand for: the program may
        // still be taking that backlog, so for a while it never sleeps long on the guess.
        const uint64_t bound = credit_.sleep_bound();
        if (bound != InputCredit::kNoBound && until - host_ > bound) until = host_ + bound;
    }
    sleep_until(until);
    clock_watch_ = kNever;
}

// On the virtual clock nothing the program can observe changes before the next deadline:
// the clock jumps there at once.
void Scheduler::spin_virtual(uint64_t d) {
    poll_host_until(0);
    if (d == kNever) {
        // A spin with nothing scheduled is believed only once it has gone on for a while,
        // since a descriptor may still bring something.
        if (aimless_calls_ < kAimlessCalls) {
            aimless_calls_ += kSpinCheck;
            return;
        }
        throw Stalled("the program waits for something that never comes");
    }
    static_cast<VirtualClock&>(*clock_).set(d);
    host_ = clock_->now();
    clock_watch_ = kNever;
    recompute_events();
}

void Scheduler::sleep_until(uint64_t deadline) {
    ++sleeps_;
    const bool ready = poll_host_until(deadline);
    host_ = woken_ = clock_->now();
    if (!ready && deadline != kNever) last_timed_wake_ = host_;
    next_poll_ = host_ + kPollInterval; // the sleep has just looked at every descriptor
    recompute_events();
}

void Scheduler::wait_step() {
    struct Waiting {
        bool& flag;
        const bool was;
        ~Waiting() { flag = was; }
    } waiting{handler_waits_, handler_waits_};
    handler_waits_ = cpu_.in_handler;
    host_ = clock_->now();
    recompute_events(); // let every device catch up
    catch_up();
    // A blocking service stands for a program polling with interrupts enabled.
    const bool saved = cpu_.iflag;
    if (!cpu_.in_handler) cpu_.iflag = true;
    const bool delivered = deliver();
    cpu_.iflag = saved;
    if (delivered) return;
    if (monitor.waiting() && saved && !cpu_.in_handler) monitor.serve();
    if (++spin_calls_ >= kSpinCheck) spin();
}

// ---- host descriptors ----------------------------------------------------------------------

void Scheduler::poll_host(int timeout_ms) {
    poll_host_until(timeout_ms < 0 ? kNever
                                   : clock_->now() + static_cast<uint64_t>(timeout_ms) * 1'000'000);
}

bool Scheduler::poll_host_until(uint64_t deadline) {
    fds_.clear();
    fd_owner_.clear();
    for (auto* p : peripherals_) {
        p->want_fds(fds_);
        fd_owner_.resize(fds_.size(), p);
    }
    if (TerminationSignal::wake_fd() >= 0) {
        fds_.push_back(pollfd{TerminationSignal::wake_fd(), POLLIN, 0});
        fd_owner_.push_back(nullptr);
    }
    if (fds_.empty() && deadline == 0) return false; // nothing to look at
    // With no descriptor and no time-out, only a signal ends the wait (as it should: nothing
    // else can change what the program sees).
    timespec ts{};
    timespec* tsp = &ts;
    if (deadline == kNever) {
        tsp = nullptr;
    } else if (deadline != 0) {
        const uint64_t t = clock_->now();
        const uint64_t wait = deadline > t ? deadline - t : 0;
        ts.tv_sec = static_cast<time_t>(wait / kNsPerSec);
        ts.tv_nsec = static_cast<long>(wait % kNsPerSec);
    }
    const int n = ppoll(fds_.data(), fds_.size(), tsp, nullptr);
    if (n <= 0) return false; // time-out, or a signal: the next safe point acts on it
    for (size_t i = 0; i < fds_.size(); ++i) {
        if (!fds_[i].revents) continue;
        if (fd_owner_[i])
            fd_owner_[i]->on_fd(fds_[i]);
        else
            TerminationSignal::drain();
    }
    recompute_events();
    return true;
}

} // namespace vpc
