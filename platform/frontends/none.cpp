// The headless display: nothing is shown; the monitor is the way in and out.
#include "platform/frontends/display.h"

namespace vpc {

namespace {
class NoDisplay final : public Display {};
} // namespace

std::unique_ptr<Display> make_no_display() {
    return std::make_unique<NoDisplay>();
}

} // namespace vpc
