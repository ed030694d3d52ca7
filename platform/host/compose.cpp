#include "platform/host/compose.h"

#include "platform/board/mouse_driver.h"
#include "platform/frontends/display.h"
#include "platform/frontends/monitor.h"
#include "platform/host/line_backend.h"

namespace vpc {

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
        auto display = make_display(m, kind);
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
