/*
 * Ties the board to the host side. An Outside is filled with the functions that parse a line
 * setting and make line backends, the monitor and the display, and the new Machine is constructed
 * with it. The display reaches the machine through callbacks, two of which lead back to the title
 * functions here; both pick their port the same way, so text and carrier describe the same line.
 */
#include "platform/host/compose.h"

#include "platform/board/mouse_driver.h"
#include "platform/board/serial_port.h"
#include "platform/board/termination_signal.h"
#include "platform/board/video.h"
#include "platform/frontends/display.h"
#include "platform/frontends/monitor.h"
#include "platform/host/line_backend.h"

namespace vpc {

namespace {

// The line the title names: the first attached.
int titled_port(const Machine& m) {
    for (int i = 0; i < 4; ++i)
        if (m.com[i]) return i;
    return -1;
}

// What a display may use of the machine `m`: its screen view, fonts, log, clock and speaker,
// and the few calls into the scheduler; nothing else of the board.
DisplayPorts display_ports(Machine& m) {
    // The lambdas hold `m` by reference, so the machine must outlive the display that keeps them.
    return DisplayPorts{
        .screen = m.video->screen(),
        .fonts = m.video->rom_fonts(),
        .log = m.log,
        .clock = m.clock(),
        .speaker = m.speaker,
        .reschedule = [&m] { m.reschedule(); },
        .poll_host = [&m](int timeout_ms) { m.poll_host(timeout_ms); },
        .window_title = [&m](const std::string& program) { return window_title(m, program); },
        .title_carrier = [&m] { return title_carrier(m); },
        .note_signal = &Machine::note_signal,
        .signal_pending = &TerminationSignal::pending,
    };
}

} // namespace

int title_carrier(const Machine& m) {
    const int i = titled_port(m);
    return i < 0 ? -1 : m.com[i]->line().last_lines().dcd ? 1 : 0;
}

std::string window_title(const Machine& m, const std::string& program) {
    std::string t = program;
    const int i = titled_port(m);
    if (i < 0) return t;
    // The index counts from 0 and the name from 1: with only com[1] attached, the title reads
    // "COM2" and shows cfg.com[1]. The escaped bytes are a dash in UTF-8.
    t += " \xE2\x80\x94 COM" + std::to_string(i + 1) + " " + m.cfg.com[i];
    t += title_carrier(m) == 1 ? ", carrier on" : ", carrier off";
    return t;
}

Outside standard_outside() {
    Outside o;
    o.parse_line = parse_line_spec;
    o.make_line = make_line_backend;
    o.make_monitor = [](Machine& m, const std::string& path) -> std::unique_ptr<Frontend> {
        auto monitor = std::make_unique<Monitor>(m, path);
        monitor->set_mouse(m.mouse.get());
        return monitor;
    };
    o.make_display = [](Machine& m, DisplayKind kind) -> std::unique_ptr<Frontend> {
        auto display = make_display(display_ports(m), kind);
        // A null display is passed on to the caller as it is, with nothing attached.
        if (display) {
            display->set_mouse(m.mouse.get());
            display->set_keyboard(&m.keyboard);
            display->set_lines(&m.line_status(), m.cfg.way_out);
        }
        return display;
    };
    return o;
}

std::unique_ptr<Machine> make_machine(const MachineConfig& cfg) {
    return std::make_unique<Machine>(cfg, standard_outside());
}

} // namespace vpc
