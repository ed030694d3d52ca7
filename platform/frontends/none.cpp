// The headless display: nothing is shown; the monitor is the way in and out. What a display's
// status line would tell about the lines goes to the log as it happens.
#include "platform/board/log.h"
#include "platform/frontends/display.h"
#include "platform/frontends/status_line.h"

namespace vpc {

namespace {
class NoDisplay final : public Display {
public:
    explicit NoDisplay(Log* log) : log_(log) {}

    // Asked before every look at the host, so a change is told before the machine sleeps.
    void want_fds(std::vector<pollfd>& /*out*/) override { tell(); }

private:
    void tell() {
        if (!log_ || !lines_) return;
        std::string now = line_status_text(*lines_);
        if (now == told_) return;
        told_ = std::move(now);
        if (!told_.empty()) log_->line("%s", told_.c_str());
    }

    Log* log_;
    std::string told_;
};
} // namespace

std::unique_ptr<Display> make_no_display(Log* log) {
    return std::make_unique<NoDisplay>(log);
}

} // namespace vpc
