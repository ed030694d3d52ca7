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

#include "platform/board/clock.h"
#include "platform/board/log.h"
#include "platform/frontends/display.h"
#include "platform/frontends/png_file.h"
#include "platform/frontends/screen_render.h"
#include "platform/frontends/status_line.h"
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
    TermDisplay(const DisplayPorts& m, TermColours colours) : m_(m), screen_(colours, &m.fonts) {}
    ~TermDisplay() override { restore(); }

    bool open(std::string& why) {
        if (!tty_.open(why)) return false;
        const char* g = std::getenv("PC_TERM_GRAPHICS");
        const std::string want = g ? g : "";
        if (want == "blocks") {
            graphics_decided_ = true;
        } else if (want == "sixel" || want == "kitty") {
            graphics_decided_ = true;
            screen_.set_graphics(want == "sixel" ? TermGraphics::Sixel : TermGraphics::Kitty);
        } else if (!want.empty()) {
            m_.log.line("PC_TERM_GRAPHICS=%s is not blocks, sixel or kitty; asking the terminal",
                        want.c_str());
        }
        const char* scale = std::getenv("PC_SCALE");
        screen_.set_square_pixels(scale && std::string(scale) == "integer");
        m_.log.line("the terminal display: %s", kHelp);
        m_.log.hold();
        tty_.enter();
        resize();
        ask();
        return true;
    }

    void restore() override {
        if (!tty_.entered()) return;
        append_status_title(out_, std::string(), titled_);
        flush();
        collect_answers();
        tty_.leave();
        m_.log.release();
    }

    void want_fds(std::vector<pollfd>& out) override {
        maybe_draw(m_.clock.now());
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
        // A frame held back by the frame rate needs a timed wake. One that is due now needs
        // none: the machine draws it as it goes to sleep (advance) or at its next look at the
        // host, and a deadline already past would keep a waiting program spinning until then.
        if (changed() && out_.empty() && last_frame_ + kFrame > m_.clock.now())
            d = std::min(d, last_frame_ + kFrame);
        return d;
    }

private:
    bool changed() const {
        return dirty_ || m_.screen.generation() != drawn_ || status() != drawn_status_;
    }

    // The machine's status line (the lines' state and the ways out), cut to `width`.
    std::string status(size_t width = std::string::npos) const {
        // Asked at every deadline: nothing is put together while the lines have nothing to say.
        if (!lines_ || line_status_text(*lines_).empty()) return {};
        std::string way = way_out_;
        way += way.empty() ? "Ctrl-] ? for keys" : ", Ctrl-] ? for keys";
        return status_line(*lines_, way, width);
    }

    void resize() {
        unsigned cols = 80, rows = 25, wpx = 0, hpx = 0;
        tty_.size(cols, rows, wpx, hpx);
        screen_.resize(cols, rows, wpx / cols, hpx / rows);
        dirty_ = true;
    }

    // What the terminal is asked at the start: whether it answers the kitty graphics query,
    // the size of its cells in pixels where the terminal's size did not say, and its primary
    // device attributes, which every terminal answers, last: once they are in, every answer
    // that is coming has come.
    void ask() {
        std::string queries;
        if (!screen_.cell_size_known()) queries += "\x1b[16t";
        if (!graphics_decided_) queries += "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
        if (queries.empty()) return;
        out_ += queries + "\x1b[c";
        awaiting_attributes_ = true;
        flush();
    }

    // Before the terminal is given back: the answers to what ask() asked that have not come
    // yet are read and dropped, for a short while at most, so that they do not reach the shell
    // as typed text (a program that ends at once would otherwise leave "1;2c" on its line).
    void collect_answers() {
        constexpr uint64_t kAnswerWait = 200'000'000;
        const uint64_t until = host_monotonic_ns() + kAnswerWait;
        std::vector<TermEvent> events;
        while (awaiting_attributes_ && !tty_gone_) {
            const uint64_t now = host_monotonic_ns();
            if (now >= until) break;
            pollfd p{tty_.fd(), POLLIN, 0};
            const int ms = static_cast<int>((until - now + 999'999) / 1'000'000);
            if (::poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) {
                if (p.revents & (POLLHUP | POLLERR)) break;
                continue;
            }
            uint8_t buf[512];
            const ssize_t n = ::read(tty_.fd(), buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                break;
            }
            input_.feed(buf, static_cast<size_t>(n), m_.clock.now(), events);
            for (const TermEvent& e : events)
                if (e.kind == TermEvent::Answer && e.answer == TermEvent::Attributes)
                    awaiting_attributes_ = false;
            events.clear();
        }
    }

    void answer(const TermEvent& e) {
        switch (e.answer) {
        case TermEvent::KittyOk:
            kitty_ = true;
            break;
        case TermEvent::CellSize:
            if (e.col > 0 && e.row > 0) {
                unsigned cols = 80, rows = 25, wpx = 0, hpx = 0;
                tty_.size(cols, rows, wpx, hpx);
                screen_.resize(cols, rows, static_cast<unsigned>(e.col),
                               static_cast<unsigned>(e.row));
                dirty_ = true;
            }
            break;
        case TermEvent::Attributes:
            awaiting_attributes_ = false;
            if (graphics_decided_) break;
            graphics_decided_ = true;
            screen_.set_graphics(kitty_    ? TermGraphics::Kitty
                                 : e.sixel ? TermGraphics::Sixel
                                           : TermGraphics::Blocks);
            if (screen_.graphics_kind() != TermGraphics::Blocks)
                m_.log.line("the terminal shows pixels: mode 13h is drawn as %s images",
                            term_graphics_name(screen_.graphics_kind()));
            dirty_ = true;
            break;
        case TermEvent::NoAnswer:
            break;
        }
        m_.reschedule();
    }

    // Draws when the screen changed, the last frame is a frame time old and the terminal
    // has taken what was sent before (a slow terminal gets fewer frames, never a backlog).
    void maybe_draw(uint64_t now) {
        if (!tty_.entered() || !changed() || !out_.empty()) return;
        if (last_frame_ != 0 && now < last_frame_ + kFrame) return;
        drawn_ = m_.screen.generation();
        dirty_ = false;
        last_frame_ = now;
        drawn_status_ = status();
        // The status line takes the row below the PC's screen where the terminal has one (a
        // notice goes before it), else the terminal's title.
        const bool row_free = screen_.origin_row() + static_cast<int>(screen_.shown_rows()) <
                              static_cast<int>(screen_.rows());
        const bool in_row = row_free && !drawn_status_.empty();
        screen_.draw(m_.screen, notice_.empty() && in_row ? status(screen_.cols()) : notice_, out_);
        append_status_title(out_, in_row ? std::string() : drawn_status_, titled_);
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
                input_.feed(buf, static_cast<size_t>(n), m_.clock.now(), events_);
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
        m_.note_signal(SIGHUP);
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
                if (keys_) keys_->stroke(tap_of(e.key));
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
            case TermEvent::Answer:
                answer(e);
                break;
            }
        }
        events_.clear();
    }

    // A report at a terminal cell becomes the pixel of the PC screen under it.
    void pointer(const TermEvent& e) {
        if (!mouse_) return;
        int x, y;
        if (!screen_.pc_pixel(e.col, e.row, m_.screen.char_height(), x, y)) return;
        mouse_->move(x, y);
        if (e.button >= 0) mouse_->button(e.button, e.down);
    }

    void host_command(char c) {
        switch (c) {
        case 'q':
            m_.note_signal(SIGTERM);
            break;
        case 's':
            screenshot();
            break;
        case 'b':
            if (keys_) keys_->stroke(ctrl_break_stroke());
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
        const std::string name = screenshot_name();
        std::string error;
        if (write_screenshot(m_.screen, name, error)) {
            m_.log.line("screenshot written to %s", name.c_str());
            show(std::string("screenshot written to ") + name);
        } else {
            m_.log.line("no screenshot: %s", error.c_str());
            show("no screenshot: " + error);
        }
    }

    void show(const std::string& text) {
        notice_ = text;
        notice_until_ = m_.clock.now() + kNoticeTime;
        dirty_ = true;
        m_.reschedule();
    }

    const DisplayPorts m_;
    TermTty tty_;
    TermScreen screen_;
    TermInput input_;
    std::vector<TermEvent> events_;
    std::string out_;
    std::string notice_;
    std::string drawn_status_; // the status line of the last frame
    std::string titled_;       // what the terminal's title shows of it
    uint64_t notice_until_ = kNever;
    uint64_t drawn_ = ~0ull;
    uint64_t last_frame_ = 0;
    bool dirty_ = true;
    bool tty_gone_ = false;
    bool graphics_decided_ = false;    // by PC_TERM_GRAPHICS, or by the terminal's answers
    bool kitty_ = false;               // the terminal answered the kitty graphics query
    bool awaiting_attributes_ = false; // asked for the device attributes, not yet answered
};

} // namespace

std::unique_ptr<Display> make_term_display(const DisplayPorts& m, std::string& why) {
    auto d = std::make_unique<TermDisplay>(m, term_colours_from_environment());
    if (!d->open(why)) return nullptr;
    return d;
}

} // namespace vpc
