#include "platform/board/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/board/chip_ports.h"
#include "platform/board/dos.h"
#include "platform/board/serial_port.h"
#include "platform/board/video.h"
#include "platform/frontends/display.h"
#include "platform/frontends/monitor.h"

namespace vpc {

namespace {
constexpr uint64_t kPollInterval = 100'000; // host I/O at most every 100 us at safe points
// A spin is noticed after kSpinCheck unproductive calls (well under a microsecond); one that
// has gone on this long sleeps unless its next deadline is nearer than kSpinFor. A sleep and
// its wake-up cost several microseconds of CPU on a virtual machine, so only waits shorter
// than that are spun through; a line at its nominal speed has events a few character times
// (some tens of microseconds) apart, and spinning through those would keep a core busy.
constexpr uint64_t kSpinBeforeSleep = 1'000;
constexpr uint64_t kSpinFor = 3'000;

// Handlers the machine starts with.
void iret_handler() {}
void eoi_handler() {
    current().ports.write(0x20, 0x20);
}
void ctrl_c_handler() {
    throw Terminated{130};
}
void int10_handler() {
    auto& m = current();
    m.video->int10(m.cpu.regs);
}
void int21_handler() {
    auto& m = current();
    m.dos->int21(m.cpu.regs);
}
void int16_handler();
void int1a_handler();

} // namespace

const char* video_kind_name(VideoKind v) {
    switch (v) {
    case VideoKind::Vga:
        return "vga";
    case VideoKind::Mcga:
        return "mcga";
    case VideoKind::Ega:
        return "ega";
    case VideoKind::Cga:
        return "cga";
    case VideoKind::Mda:
        return "mda";
    }
    return "?";
}

Machine::Machine(const MachineConfig& config) : cfg(config), bda(mem.ram()), keyboard(bda) {
    if (cfg.virtual_clock)
        clock_ = std::make_unique<VirtualClock>();
    else
        clock_ = std::make_unique<HostClock>();
    exact_clock_ = clock_->is_virtual();
    // A sleep may end up to 50 us after its deadline: a line's FIFO time-outs and its next
    // burst, a few character times apart, then share one wake-up (each costs microseconds of
    // CPU); the line keeps its pace, since a late burst starts where the last one ended.
    prctl(PR_SET_TIMERSLACK, 50000UL, 0UL, 0UL, 0UL);
    detail::g_current = this;
    try {
        boot();
    } catch (...) {
        // A machine that could not be put together is never the current one.
        release();
        throw;
    }
}

void Machine::boot() {
    log.open(cfg.log_path, cfg.display == DisplayKind::Term);
    pic_ports_ = std::make_unique<ChipPorts<Pic8259>>(pic);
    ports.map(0x20, 2, pic_ports_.get());
    install_default_vectors();
    pic.set_imr(0xB8);
    video = std::make_unique<Video>(*this);
    mem.attach_video(video.get());
    video->boot();
    dos = std::make_unique<Dos>(*this);
    for (unsigned i = 0; i < 4; ++i)
        if (!cfg.com[i].empty()) com[i] = make_serial_port(*this, i, cfg.com[i]);
    if (!cfg.monitor.empty()) {
        monitor = std::make_unique<Monitor>(*this, cfg.monitor);
        attach(monitor.get());
    }
    display = make_display(*this, cfg.display);
    if (display) attach(display.get());
    now_ = clock_->now();
}

void Machine::release() {
    if (display) display->restore();
    peripherals_.clear();
    display.reset();
    monitor.reset();
    for (auto& c : com)
        c.reset();
    dos.reset();
    mem.attach_video(nullptr);
    video.reset();
    if (detail::g_current == this) detail::g_current = nullptr;
}

Machine::~Machine() {
    release();
}

void Machine::install_default_vectors() {
    for (auto& v : cpu.vectors)
        v = iret_handler;
    for (unsigned n = 0x08; n <= 0x0F; ++n)
        cpu.vectors[n] = eoi_handler;
    cpu.vectors[0x10] = int10_handler;
    cpu.vectors[0x16] = int16_handler;
    cpu.vectors[0x1A] = int1a_handler;
    cpu.vectors[0x21] = int21_handler;
    cpu.vectors[0x23] = ctrl_c_handler;
}

void Machine::attach(Peripheral* p) {
    peripherals_.push_back(p);
    reschedule();
}

void Machine::detach(Peripheral* p) {
    std::erase(peripherals_, p);
    reschedule();
}

void Machine::record(MachineEvent e) {
    events_.push_back(e);
}

void Machine::speaker_on(unsigned hz) {
    speaker_off();
    tone_hz_ = hz;
    tone_start_ = now_;
}

void Machine::speaker_off() {
    if (tone_hz_ == 0) return;
    const auto ms = static_cast<unsigned>((now_ - tone_start_) / 1'000'000);
    record(MachineEvent{tone_start_, MachineEvent::Tone, tone_hz_, ms, 0});
    tone_hz_ = 0;
}

std::vector<MachineEvent> Machine::take_events() {
    std::vector<MachineEvent> out;
    out.swap(events_);
    return out;
}

// ---- safe points -----------------------------------------------------------------------

void Machine::note_signal(int sig) {
    signal_pending_ = sig;
    if (signal_pipe_[1] >= 0) {
        const char b = 1;
        (void)!::write(signal_pipe_[1], &b, 1);
    }
}

void Machine::make_signal_pipe() {
    if (signal_pipe_[0] >= 0) return;
    if (::pipe2(signal_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) signal_pipe_[0] = signal_pipe_[1] = -1;
}

void Machine::catch_up(uint64_t t) {
    if (signal_pending_) {
        const int sig = signal_pending_;
        signal_pending_ = 0;
        throw Terminated{128 + sig};
    }
    if (t >= next_poll_) {
        next_poll_ = t + kPollInterval;
        poll_host_until(0);
    }
    if (t >= next_deadline_) {
        for (auto* p : peripherals_)
            p->advance(t);
        next_deadline_ = earliest_deadline();
    }
}

uint64_t Machine::earliest_deadline() const {
    uint64_t d = kNever;
    for (auto* p : peripherals_)
        d = std::min(d, p->deadline());
    return d;
}

bool Machine::deliver() {
    if (!cpu.iflag || cpu.in_handler) return false;
    const int irq = pic.pending();
    if (irq < 0) return false;
    pic.acknowledge(static_cast<unsigned>(irq));
    cpu.in_handler = true;
    cpu.iflag = false;
    struct Restore {
        Cpu& c;
        ~Restore() {
            c.in_handler = false;
            c.iflag = true;
        }
    } restore{cpu};
    cpu.vectors[pic.vector_base() + irq]();
    if (spin_credit_ < (1u << 20)) spin_credit_ += kCreditPerHandler;
    return true;
}

bool Machine::observe(uint32_t key, uint32_t value) {
    // Two ways a set, the one seen last in front: loops that alternate between a few reads
    // keep their own entries.
    Seen* set = &seen_[((key * 0x9E3779B1u) >> 24) * 2];
    if (set[0].key == key) {
        if (set[0].value == value) return false;
        set[0].value = value;
        return true;
    }
    if (set[1].key == key) {
        const bool same = set[1].value == value;
        set[1] = set[0];
        set[0] = Seen{key, value};
        return !same;
    }
    set[1] = set[0];
    set[0] = Seen{key, value};
    return true;
}

void Machine::spin() {
    spin_calls_ = 0;
    if (!cfg.idle) return;
    if (clock_->is_virtual()) {
        // Nothing the program can observe changes before the next deadline: jump there.
        const uint64_t d = std::min(earliest_deadline(), clock_watch_);
        if (d == kNever) {
            if (!aimless()) return;
            throw Stalled("the program waits for something that never comes");
        }
        static_cast<VirtualClock&>(*clock_).set(d);
        clock_watch_ = kNever;
        next_deadline_ = 0;
        return;
    }
    const uint64_t t = clock_->now();
    if (spin_start_ == 0) {
        spin_start_ = t | 1;
        return;
    }
    if (t - spin_start_ < kSpinBeforeSleep) return;
    if (clock_watch_ <= t) clock_watch_ = kNever; // a step already passed wakes nothing
    const uint64_t d = std::min(earliest_deadline(), clock_watch_);
    if (d != kNever && d <= t + kSpinFor) return; // close enough to spin for
    if (d == kNever && !aimless()) return;
    // With nothing scheduled, a descriptor or a signal ends the sleep; the bound is a safety
    // net for progress the machine cannot see, at the cost of one wake a second.
    sleep_until(d != kNever ? d : t + kNsPerSec);
    spin_start_ = 0;
    clock_watch_ = kNever;
}

// A spin with nothing at all scheduled is believed only once it has gone on for a while: a
// program taking what handlers left in its memory (a ring of received bytes) looks the same
// for as long as that lasts, and the handler runs' credit may have been spent elsewhere.
bool Machine::aimless() {
    if (aimless_calls_ >= kAimlessCalls) return true;
    aimless_calls_ += kSpinCheck;
    return false;
}

void Machine::sleep_until(uint64_t deadline) {
    ++sleeps_;
    poll_host_until(deadline);
    now_ = clock_->now();
    next_poll_ = now_ + kPollInterval; // the sleep has just looked at every descriptor
    next_deadline_ = 0;
}

void Machine::poll_host(int timeout_ms) {
    poll_host_until(timeout_ms < 0 ? kNever
                                   : clock_->now() + static_cast<uint64_t>(timeout_ms) * 1'000'000);
}

void Machine::poll_host_until(uint64_t deadline) {
    fds_.clear();
    fd_owner_.clear();
    for (auto* p : peripherals_) {
        p->want_fds(fds_);
        fd_owner_.resize(fds_.size(), p);
    }
    if (signal_pipe_[0] >= 0) {
        fds_.push_back(pollfd{signal_pipe_[0], POLLIN, 0});
        fd_owner_.push_back(nullptr);
    }
    if (fds_.empty() && deadline == 0) return; // nothing to look at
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
    if (n <= 0) return; // time-out, or a signal: the next safe point acts on it
    for (size_t i = 0; i < fds_.size(); ++i) {
        if (!fds_[i].revents) continue;
        if (fd_owner_[i]) {
            fd_owner_[i]->on_fd(fds_[i]);
        } else {
            char drain[64];
            while (::read(fds_[i].fd, drain, sizeof drain) > 0) {
            }
        }
    }
    next_deadline_ = 0;
}

void Machine::wait_step() {
    now_ = clock_->now();
    next_deadline_ = 0; // let every device catch up
    catch_up(now_);
    // A blocking service stands for a program polling with interrupts enabled.
    const bool saved = cpu.iflag;
    if (!cpu.in_handler) cpu.iflag = true;
    const bool delivered = deliver();
    cpu.iflag = saved;
    if (delivered) return;
    if (monitor_waiting_ && saved && !cpu.in_handler) serve_monitor();
    if (++spin_calls_ >= kSpinCheck) spin();
}

void Machine::serve_monitor() {
    monitor_waiting_ = false;
    if (monitor) monitor->serve();
}

// ---- software interrupts ------------------------------------------------------------------

void Machine::call_vector(uint8_t n) {
    const bool saved = cpu.iflag;
    cpu.iflag = false;
    struct Restore {
        Cpu& c;
        bool f;
        ~Restore() { c.iflag = f; }
    } restore{cpu, saved};
    cpu.vectors[n]();
}

void Machine::int86(uint8_t n, Regs& r) {
    const Regs saved = cpu.regs;
    cpu.regs = r;
    struct Restore {
        Cpu& c;
        const Regs& s;
        ~Restore() { c.regs = s; }
    } restore{cpu, saved};
    // BIOS and DOS services run with the caller's flag; a blocking one enables interrupts
    // while it waits, as DOS does (wait_step).
    if (n == 0x10 || n == 0x16 || n == 0x1A || n == 0x21 || n == 0x33)
        cpu.vectors[n]();
    else
        call_vector(n);
    r = cpu.regs;
}

// ---- the end -------------------------------------------------------------------------------

void Machine::shutdown(int code) {
    for (auto& c : com)
        if (c) c->finish();
    if (monitor) monitor->program_exited(code);
    if (display) display->restore();
    if (!dos->held_stderr.empty()) {
        std::fwrite(dos->held_stderr.data(), 1, dos->held_stderr.size(), stderr);
        dos->held_stderr.clear();
    }
    if (cfg.print_screen_at_exit) {
        for (unsigned row = 0; row < video->text_rows(); ++row) {
            std::string line = video->line_utf8(row);
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            if (line.empty()) continue;
            line.push_back('\n');
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

// ---- keyboard BIOS (16h) and timer (1Ah) ----------------------------------------------------

namespace {
void int16_handler() {
    auto& m = current();
    Regs& r = m.cpu.regs;
    switch (r.ah()) {
    case 0x00:
    case 0x10: // read a key, waiting for one
        while (!m.keyboard.available())
            m.wait_step();
        r.ax = m.keyboard.pop();
        break;
    case 0x01:
    case 0x11: // key waiting? ZF clear and the key in AX when so
        if (m.keyboard.available()) {
            r.ax = m.keyboard.peek();
            r.flags &= static_cast<uint16_t>(~0x40);
        } else {
            r.flags |= 0x40;
        }
        break;
    case 0x02:
    case 0x12:
        r.set_al(m.bda.shift_flags());
        break;
    default:
        break;
    }
}

void int1a_handler() {
    auto& m = current();
    Regs& r = m.cpu.regs;
    if (r.ah() == 0x00) {
        const uint64_t t = ticks_at(m.now()); // CX:DX take its low 32 bits
        r.cx = static_cast<uint16_t>(t >> 16);
        r.dx = static_cast<uint16_t>(t);
        r.set_al(0);
        m.watch_clock(time_of_tick(t + 1));
    }
}
} // namespace

} // namespace vpc
