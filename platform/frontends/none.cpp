// The headless display: nothing is shown; the monitor is the way in and out.
#include "platform/board/machine.h"
#include "platform/frontends/display.h"

namespace vpc {

namespace {
class NoDisplay final : public Display {};
} // namespace

std::unique_ptr<Display> make_display(Machine& m, DisplayKind kind) {
    if (kind != DisplayKind::None)
        m.log.line("the %s display is not built into this version; running headless",
                   kind == DisplayKind::Sdl ? "sdl" : "term");
    return std::make_unique<NoDisplay>();
}

} // namespace vpc
