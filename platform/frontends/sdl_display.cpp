// The window (PC_DISPLAY=sdl): the PC screen in a resizable SDL window, drawn from the
// adapter's own memory (text through the font in plane 2, in 9-dot cells; mode 13h through
// the DAC), the host keyboard into the BIOS buffer, the pointer to the mouse driver, the
// speaker to the audio device.
//
// This is the program thread's side. The window itself lives on a thread of its own
// (sdl_window.h), so nothing here waits on the window system. A change of the screen is
// rendered at a safe point at most 60 times a second, the last change of a burst through this
// display's deadline, and handed over; the window's thread scales it, blinks the cursor and
// blinking characters by itself, and hands back what the person did through a descriptor the
// machine's sleep waits on. A waiting program with an unchanging screen is not woken at all.
#include <poll.h>
#include <signal.h>

#include <cerrno>

#include "platform/board/clock.h"
#include "platform/board/log.h"
#include "platform/board/speaker.h"
#include "platform/frontends/display.h"
#include "platform/frontends/sdl_window.h"
#include "platform/frontends/status_line.h"

namespace vpc {

namespace {

constexpr uint64_t kFrame = 16'666'667;

class SdlDisplay final : public Display, private SpeakerSink {
public:
    explicit SdlDisplay(const DisplayPorts& m) : m_(m) {}
    ~SdlDisplay() override {
        if (sink_set_) m_.speaker.set_sink(nullptr);
    }

    bool open(std::string& why) {
        std::string sound;
        if (!window_.open(title(), why, sound)) return false;
        m_.log.line("the window: Alt+Enter full screen, Ctrl+Alt+S screenshot; closing it ends "
                    "the program");
        if (sound.empty()) {
            m_.speaker.set_sink(this);
            sink_set_ = true;
        } else {
            m_.log.line("no audio device (%s); the speaker is not heard", sound.c_str());
        }
        maybe_present(m_.clock.now());
        return true;
    }

    void want_fds(std::vector<pollfd>& out) override {
        maybe_present(m_.clock.now());
        out.push_back(pollfd{window_.input_fd(), POLLIN, 0});
    }

    void on_fd(const pollfd& p) override {
        if (p.revents) input();
    }

    void advance(uint64_t now) override { maybe_present(now); }

    // Only a frame held back by the frame rate needs a timed wake; one due now is handed over
    // as the machine goes to sleep (advance) or at its next look at the host, and a deadline
    // already past would keep a waiting program spinning until then.
    uint64_t deadline() const override {
        const uint64_t next = last_frame_ + kFrame;
        return changed() && next > m_.clock.now() ? next : kNever;
    }

    // A program that fails because its line ended (the host exited at once, the peer was not
    // there) would take the window, and the status line saying why, away at once: the window
    // stays as at the installer's end.
    void program_exited(int code) override {
        if (code != 0 && code < 128 && line_ended()) hold_until_closed();
    }

    void hold_until_closed() override {
        if (held_) return; // held once already, for a line's end
        held_ = true;
        holding_ = true;
        closed_ = false;
        last_frame_ = 0; // the last screen now, whatever the frame pacing held back
        maybe_present(m_.clock.now());
        m_.log.line("the program has ended: its last screen stays until the window is closed "
                    "or a key is pressed in it");
        // The machine's own wait on its descriptors: the window's input, the signal pipe.
        while (!closed_ && !m_.signal_pending())
            m_.poll_host(-1);
        holding_ = false;
    }

private:
    bool line_ended() const {
        if (!lines_) return false;
        for (int port = 0; port < 4; ++port) {
            const LineStatus s = lines_->status(port);
            if (s.state == LineStatus::Ended && !s.message.empty()) return true;
        }
        return false;
    }

    bool changed() const {
        return m_.screen.generation() != drawn_ || m_.title_carrier() != drawn_carrier_ ||
               status() != drawn_status_ || holding_ != drawn_holding_;
    }

    // The machine's status line: in the title, and drawn over the bottom of the picture.
    std::string status() const {
        // Asked at every deadline: nothing is put together while the lines have nothing to say.
        if (!lines_ || line_status_text(*lines_).empty()) return {};
        if (holding_) return status_line(*lines_, ""); // the title tells the way out now
        std::string way = way_out_;
        way += way.empty() ? "closing the window ends it" : ", closing the window ends it";
        return status_line(*lines_, way);
    }

    std::string title() const {
        const std::string s = status();
        const std::string t = m_.window_title(program_invocation_short_name);
        return s.empty() ? t : t + " \xE2\x80\x94 " + s;
    }

    void maybe_present(uint64_t now) {
        if (!changed()) return;
        if (last_frame_ != 0 && now < last_frame_ + kFrame) return;
        last_frame_ = now;
        drawn_ = m_.screen.generation();
        drawn_carrier_ = m_.title_carrier();
        drawn_status_ = status();
        render_window_frame(m_.screen, frame_);
        draw_status_over(frame_, drawn_status_, m_.fonts);
        frame_.title = title();
        // The screen stays the program's own; the title says that it has ended.
        drawn_holding_ = holding_;
        if (holding_) frame_.title += " \xE2\x80\x94 ended: press a key or close the window";
        window_.show(frame_); // frame_ now holds the window's spare buffer
    }

    void input() {
        window_.take_input(in_);
        for (const WindowInput& i : in_) {
            switch (i.kind) {
            case WindowInput::Key:
                if (holding_ && i.key) {
                    closed_ = true; // the program has ended: a key leaves, as closing does
                    break;
                }
                if (keys_) keys_->stroke(window_stroke(i));
                break;
            case WindowInput::Mouse:
                if (!mouse_) break;
                mouse_->move(i.x, i.y);
                if (i.button >= 0) mouse_->button(i.button, i.down);
                break;
            case WindowInput::Close:
                if (holding_)
                    closed_ = true; // the program has ended already: its own code stands
                else
                    m_.note_signal(SIGTERM); // closing the window ends it as SIGTERM
                break;
            case WindowInput::Log:
                m_.log.line("%s", i.text.c_str());
                break;
            }
        }
        m_.reschedule();
    }

    // ---- the speaker ----------------------------------------------------------------------
    void speaker_tone(unsigned hz, uint64_t now) override { window_.tone(hz, now); }
    void speaker_beep(unsigned hz, unsigned ms, uint64_t now) override {
        window_.beep(hz, ms, now);
    }

    const DisplayPorts m_;
    SdlWindow window_;
    WindowFrame frame_;
    std::vector<WindowInput> in_;
    uint64_t drawn_ = ~0ull;
    int drawn_carrier_ = -2; // what the title showed of the carrier; -2: nothing yet
    std::string drawn_status_;
    uint64_t last_frame_ = 0;
    bool sink_set_ = false;
    bool holding_ = false, closed_ = false;
    bool held_ = false;          // the end has been held (a later hold returns at once)
    bool drawn_holding_ = false; // the title handed over says the program has ended
};

} // namespace

std::unique_ptr<Display> make_sdl_display(const DisplayPorts& m, std::string& why) {
    auto d = std::make_unique<SdlDisplay>(m);
    if (!d->open(why)) return nullptr;
    return d;
}

} // namespace vpc
