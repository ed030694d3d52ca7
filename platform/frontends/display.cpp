// The one place that decides which display the machine gets, and what happens when the
// chosen one cannot be opened here.
#include <unistd.h>

#include "platform/board/log.h"
#include "platform/frontends/display.h"

namespace vpc {

std::unique_ptr<Display> make_display(const DisplayPorts& m, DisplayKind kind) {
    std::string why;
    if (kind == DisplayKind::Sdl) {
        if (auto d = make_sdl_display(m, why)) return d;
        const bool tty = isatty(0) && isatty(1);
        m.log.line("the window cannot be opened (%s); %s", why.c_str(),
                   tty ? "using the terminal" : "running headless");
        if (!tty) return make_no_display(&m.log);
        kind = DisplayKind::Term;
    }
    if (kind == DisplayKind::Term) {
        if (auto d = make_term_display(m, why)) return d;
        m.log.line("the terminal display cannot be used (%s); running headless", why.c_str());
    }
    return make_no_display(&m.log);
}

} // namespace vpc
