#include "platform/host/compose.h"

#include "platform/frontends/display.h"
#include "platform/frontends/monitor.h"
#include "platform/host/line_backend.h"

namespace vpc {

Outside standard_outside() {
    Outside o;
    o.parse_line = parse_line_spec;
    o.make_line = make_line_backend;
    o.make_monitor = [](Machine& m, const std::string& path) -> std::unique_ptr<Frontend> {
        return std::make_unique<Monitor>(m, path);
    };
    o.make_display = [](Machine& m, DisplayKind kind) -> std::unique_ptr<Frontend> {
        return make_display(m, kind);
    };
    return o;
}

std::unique_ptr<Machine> make_machine(const MachineConfig& cfg) {
    return std::make_unique<Machine>(cfg, standard_outside());
}

} // namespace vpc
