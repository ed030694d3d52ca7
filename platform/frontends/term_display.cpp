// The terminal display (PC_DISPLAY=term): the PC screen drawn in the terminal the program
// runs in, what the person types fed to the BIOS keyboard buffer, the mouse to the mouse
// driver, and Ctrl-] for a few host actions.
//
// It never blocks the program thread and never makes the machine poll: the terminal's
// descriptor (and the pipe its job-control signals write to) is what the machine's sleep
// waits on; a changed screen is drawn at a safe point at most 60 times a second, the last
// change of a burst through this display's deadline; output the terminal cannot take at once
// waits for the descriptor to become writable.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/frontends/display.h"
#include "platform/frontends/term_input.h"
#include "platform/frontends/term_screen.h"
#include "platform/frontends/term_tty.h"

namespace vpc {

namespace {

constexpr uint64_t kFrame = 16'666'667;         // at most 60 frames a second
constexpr uint64_t kNoticeTime = 4 * kNsPerSec; // how long a notice stays on the bottom row
constexpr size_t kMaxPendingOutput = 1u << 20;  // a terminal that takes nothing at all

constexpr char kHelp[] =
    "Ctrl-] then: q quit  s screenshot  b Ctrl-Break  ? this list  Ctrl-] sends Ctrl-]";

class TermDisplay final : public Display {
public:
    TermDisplay(Machine& m, TermColours colours) : m_(m), screen_(colours, &m.video->rom_fonts()) {}
    ~TermDisplay() override { restore(); }

    bool open(std::string& why) {
        if (!tty_.open(why)) return false;
        const char* g = std::getenv("PC_TERM_GRAPHICS");
        if (g && *g && std::strcmp(g, "blocks") != 0)
            m_.log.line("PC_TERM_GRAPHICS=%s: this display draws mode 13h in half blocks only", g);
        m_.log.line("the terminal display: %s", kHelp);
        m_.log.hold();
        tty_.enter();
        resize();
        return true;
    }

    void restore() override {
        if (!tty_.entered()) return;
        flush();
        tty_.leave();
        m_.log.release();
    }

    void want_fds(std::vector<pollfd>& out) override {
        maybe_draw(m_.clock().now());
        if (!tty_.entered()) return;
        short ev = tty_gone_ ? 0 : POLLIN;
        if (!out_.empty()) ev |= POLLOUT;
        if (ev) out.push_back(pollfd{tty_.fd(), ev, 0});
        if (tty_.signal_fd() >= 0) out.push_back(pollfd{tty_.signal_fd(), POLLIN, 0});
    }

    void on_fd(const pollfd& p) override {
        if (p.fd == tty_.signal_fd()) {
            if (p.revents) job_signals();
            return;
        }
        if (p.revents & POLLOUT) flush();
        if (p.revents & POLLIN) read_input();
        if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) hang_up();
    }

    void advance(uint64_t now) override {
        input_.advance(now, events_);
        act();
        if (notice_until_ != kNever && now >= notice_until_) {
            notice_.clear();
            notice_until_ = kNever;
            dirty_ = true;
        }
        maybe_draw(now);
    }

    uint64_t deadline() const override {
        uint64_t d = std::min(input_.deadline(), notice_until_);
        if (changed() && out_.empty()) d = std::min(d, last_frame_ + kFrame);
        return d;
    }

private:
    bool changed() const { return dirty_ || m_.video->generation() != drawn_; }

    void resize() {
        unsigned cols = 80, rows = 25;
        tty_.size(cols, rows);
        screen_.resize(cols, rows);
        dirty_ = true;
    }

    // Draws when the screen changed, the last frame is a frame time old and the terminal
    // has taken what was sent before (a slow terminal gets fewer frames, never a backlog).
    void maybe_draw(uint64_t now) {
        if (!tty_.entered() || !changed() || !out_.empty()) return;
        if (last_frame_ != 0 && now < last_frame_ + kFrame) return;
        drawn_ = m_.video->generation();
        dirty_ = false;
        last_frame_ = now;
        screen_.draw(*m_.video, notice_, out_);
        flush();
    }

    void flush() {
        while (!out_.empty()) {
            const ssize_t w = ::write(tty_.fd(), out_.data(), out_.size());
            if (w <= 0) {
                if (w < 0 && errno == EINTR) continue;
                if (w < 0 && errno != EAGAIN) out_.clear(); // the terminal is gone
                break;
            }
            out_.erase(0, static_cast<size_t>(w));
        }
        if (out_.size() > kMaxPendingOutput) {
            out_.clear();
            screen_.invalidate();
        }
    }

    void read_input() {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(tty_.fd(), buf, sizeof buf);
            if (n > 0) {
                input_.feed(buf, static_cast<size_t>(n), m_.clock().now(), events_);
                continue;
            }
            if (n == 0) hang_up();
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) hang_up();
            break;
        }
        act();
        m_.reschedule(); // a lone Esc now has a deadline
    }

    // The terminal went away under the program: it ends as a hang-up ends it.
    void hang_up() {
        if (tty_gone_) return;
        tty_gone_ = true;
        Machine::note_signal(SIGHUP);
    }

    void job_signals() {
        const TermTty::Signals s = tty_.take_signals();
        if (s.tstp) suspend();
        if (s.cont && !s.tstp) {
            // Stopped from outside and resumed: whoever had the terminal meanwhile may have
            // changed its modes.
            tty_.reenter();
            screen_.invalidate();
        }
        if (s.winch || s.cont) resize();
        m_.reschedule();
    }

    void suspend() {
        flush();
        tty_.suspend();
        screen_.invalidate();
        resize();
    }

    void act() {
        for (const TermEvent& e : events_) {
            switch (e.kind) {
            case TermEvent::Key:
                m_.keyboard.push(e.key);
                break;
            case TermEvent::Mouse:
                pointer(e);
                break;
            case TermEvent::Host:
                host_command(e.host);
                break;
            case TermEvent::Suspend:
                suspend();
                break;
            }
        }
        events_.clear();
    }

    // A report at a terminal cell becomes the pixel of the PC screen under it.
    void pointer(const TermEvent& e) {
        if (!mouse_) return;
        const int col = e.col - screen_.origin_col(), row = e.row - screen_.origin_row();
        const int w = static_cast<int>(screen_.shown_cols()),
                  h = static_cast<int>(screen_.shown_rows());
        if (col < 0 || row < 0 || col >= w || row >= h) return;
        int x, y;
        if (screen_.graphics()) {
            x = (2 * col + 1) * 320 / (2 * w);
            y = (2 * row + 1) * 200 / (2 * h);
        } else {
            x = col * (640 / w);
            y = row * static_cast<int>(m_.video->char_height());
        }
        mouse_->move(x, y);
        if (e.button >= 0) mouse_->button(e.button, e.down);
    }

    void host_command(char c) {
        switch (c) {
        case 'q':
            Machine::note_signal(SIGTERM);
            break;
        case 's':
            screenshot();
            break;
        case 'b':
            m_.keyboard.push(0x0000); // what the BIOS stores for Ctrl-Break
            break;
        case '?':
            show(kHelp);
            break;
        default:
            show("Ctrl-] then q, s, b, ? or Ctrl-]");
            break;
        }
    }

    void screenshot() {
        char name[64];
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        std::strftime(name, sizeof name, "screenshot-%Y%m%d-%H%M%S.png", &tm);
        std::string error;
        if (m_.video->screendump(name, error)) {
            m_.log.line("screenshot written to %s", name);
            show(std::string("screenshot written to ") + name);
        } else {
            m_.log.line("no screenshot: %s", error.c_str());
            show("no screenshot: " + error);
        }
    }

    void show(const std::string& text) {
        notice_ = text;
        notice_until_ = m_.clock().now() + kNoticeTime;
        dirty_ = true;
        m_.reschedule();
    }

    Machine& m_;
    TermTty tty_;
    TermScreen screen_;
    TermInput input_;
    std::vector<TermEvent> events_;
    std::string out_;
    std::string notice_;
    uint64_t notice_until_ = kNever;
    uint64_t drawn_ = ~0ull;
    uint64_t last_frame_ = 0;
    bool dirty_ = true;
    bool tty_gone_ = false;
};

} // namespace

std::unique_ptr<Display> make_term_display(Machine& m, std::string& why) {
    auto d = std::make_unique<TermDisplay>(m, term_colours_from_environment());
    if (!d->open(why)) return nullptr;
    return d;
}

} // namespace vpc
