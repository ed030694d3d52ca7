/*
 * Builds the virtual PC from its configuration, routes software interrupts to their handlers and
 * takes the machine down again. The constructor makes the machine current before boot(), because
 * handlers find it through current(); release() undoes both, after a failed boot as well as from
 * the destructor. A program's service call enters through int86(), which lends the CPU the
 * caller's registers while the handler runs. shutdown() is the orderly end and needs the parts
 * alive, so it has to come before destruction.
 */
#include "platform/board/machine.h"

#include <cstdio>

#include "platform/board/bios_services.h"
#include "platform/board/chip_ports.h"
#include "platform/board/dos.h"
#include "platform/board/mouse_driver.h"
#include "platform/board/serial_port.h"
#include "platform/board/timer_ports.h"
#include "platform/board/video.h"

namespace vpc {

namespace {
// Handlers the machine starts with.
void iret_handler() {}
// Writing 20h to port 20h is the PIC's end-of-interrupt command; without it the interrupt would
// stay in service and block those of equal or lower priority.
void eoi_handler() {
    current().ports.write(0x20, 0x20);
}
void ctrl_c_handler() {
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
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

const char* display_kind_name(DisplayKind d) {
    switch (d) {
    case DisplayKind::None:
        return "none";
    case DisplayKind::Term:
        return "term";
    case DisplayKind::Sdl:
        return "sdl";
    }
    return "?";
}

void detail::no_current_machine() {
    throw NoMachine("a platform call was made with no machine running: the program must run "
                    "inside a machine (make_machine() or run_program())");
}

// Members are built in the order the class declares them, so mem must stay ahead of bda, and cfg,
// cpu and pic ahead of sched, whose initialisers use them.
Machine::Machine(const MachineConfig& config, Outside out)
    : cfg(config), outside(std::move(out)), bda(mem.ram()),
      sched(cpu, pic,
            cfg.virtual_clock ? std::unique_ptr<Clock>(std::make_unique<VirtualClock>())
                              : std::make_unique<HostClock>(),
            cfg.idle),
      keyboard(bda) {
    sched.monitor.set_server([this] {
        if (monitor) monitor->serve();
    });
    detail::g_current = this;
    // The destructor does not run when a constructor throws, so the clean-up has to happen here.
    try {
        boot();
    } catch (...) {
        // A machine that could not be put together is never the current one.
        release();
        throw;
    }
}

LineStatus Machine::ComStatus::status(int port) const {
    if (port < 0 || port > 3 || !m_.com[port]) return {};
    return m_.com[port]->line().status();
}

// The order matters: the log opens first so that later steps can report, and the video comes
// before the mouse driver, whose reset asks it for the screen size. The monitor and display come
// last and receive a machine whose other parts exist.
void Machine::boot() {
    log.open(cfg.log_path);
    pic_ports_ = std::make_unique<ChipPorts<Pic8259>>(pic);
    ports.map(0x20, 2, pic_ports_.get());
    timer_ports_ = std::make_unique<TimerPorts>(*this);
    install_default_vectors();
    // A set bit masks its IRQ: B8h is 10111000b, so 3, 4, 5 and 7 start masked and 0, 1, 2 and 6
    // open.
    pic.set_imr(0xB8);
    video = std::make_unique<Video>(*this);
    mem.attach_video(video.get());
    video->boot();
    dos = std::make_unique<Dos>(*this);
    if (cfg.mouse) mouse = std::make_unique<MouseDriver>(*this);
    for (unsigned i = 0; i < 4; ++i)
        if (!cfg.com[i].empty()) com[i] = make_serial_port(*this, i, cfg.com[i]);
    if (!cfg.monitor.empty() && outside.make_monitor) {
        monitor = outside.make_monitor(*this, cfg.monitor);
        if (monitor) attach(monitor.get());
    }
    if (outside.make_display) display = outside.make_display(*this, cfg.display);
    if (display) attach(display.get());
}

// Also runs on a half-built machine, so each step accepts a part that was never made. The
// scheduler drops its peripherals before they are destroyed, and memory lets go of the video
// adapter before that goes.
void Machine::release() {
    if (display) display->restore();
    sched.clear_peripherals();
    display.reset();
    monitor.reset();
    for (auto& c : com)
        c.reset();
    mouse.reset();
    dos.reset();
    mem.attach_video(nullptr);
    video.reset();
    if (detail::g_current == this) detail::g_current = nullptr;
}

Machine::~Machine() {
    release();
}

void Machine::install_default_vectors() {
    // Every vector gets a handler, so calling one that nobody took over simply returns.
    for (auto& v : cpu.vectors)
        v = iret_handler;
    for (unsigned n = 0x08; n <= 0x0F; ++n)
        cpu.vectors[n] = eoi_handler;
    cpu.vectors[0x10] = int10_handler;
    cpu.vectors[0x16] = keyboard_bios;
    cpu.vectors[0x1A] = timer_bios;
    cpu.vectors[0x21] = int21_handler;
    cpu.vectors[0x23] = ctrl_c_handler;
}

// ---- software interrupts ------------------------------------------------------------------

void Machine::call_vector(uint8_t n) {
    const bool saved = cpu.iflag;
    cpu.iflag = false;
    // A destructor restores the flag, so it also comes back when the handler throws, as
    // ctrl_c_handler does.
    struct Restore {
        Cpu& c;
        bool f;
        ~Restore() { c.iflag = f; }
    } restore{cpu, saved};
    cpu.vectors[n]();
}

bool Machine::dos_vector_is_own() const {
    return cpu.vectors[0x21] == int21_handler;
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
    // Copied while `restore` is still in scope: the caller gets the handler's results, then the
    // CPU gets its earlier registers back. If the handler throws, `r` stays as it was.
    r = cpu.regs;
}

// ---- the end -------------------------------------------------------------------------------

void Machine::shutdown(int code) {
    speaker.off(now()); // a tone still sounding ends with the program
    for (auto& c : com)
        if (c) c->finish();
    if (monitor) monitor->program_exited(code);
    if (display) display->program_exited(code);
    // Codes from 128 up, such as the 130 of Ctrl-C, skip the wait for the user to close the
    // window.
    if (display && cfg.keep_window_at_end && code < 128) display->hold_until_closed();
    if (display) display->restore(); // and what the log held is written out
    if (cfg.print_screen_at_exit) {
        const std::string text = video->text_lines();
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace vpc
