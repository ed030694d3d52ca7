#include "platform/frontends/sdl_window.h"

#include <SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/board/clock.h"
#include "platform/frontends/pc_keys.h"
#include "platform/frontends/png_file.h"
#include "platform/frontends/sdl_keys.h"
#include "platform/frontends/sdl_sound.h"
#include "platform/frontends/sdl_x11.h"

namespace vpc {

namespace {

// How long the program thread waits for the window to open, and for its thread at the end.
constexpr auto kOpenWait = std::chrono::seconds(10);
constexpr auto kCloseWait = std::chrono::seconds(2);

void signal_fd(int fd) {
    const uint64_t one = 1;
    // Non-blocking: a counter that is already set needs nothing more.
    (void)!::write(fd, &one, sizeof one);
}

void drain_fd(int fd) {
    uint64_t v;
    (void)!::read(fd, &v, sizeof v);
}

} // namespace

struct SdlWindow::Shared {
    std::mutex lock;
    std::condition_variable changed;
    enum class State { Starting, Open, Failed, Finished } state = State::Starting;
    std::string why, sound_note;
    bool quit = false;
    WindowFrame pending;
    bool frame_pending = false;
    std::vector<WindowInput> input;
    bool input_signalled = false;

    int wake_fd = -1;  // the program thread wakes the window's
    int input_fd = -1; // and the other way round
    SdlSound sound;

    Shared() {
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        input_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~Shared() {
        if (wake_fd >= 0) ::close(wake_fd);
        if (input_fd >= 0) ::close(input_fd);
    }
};

namespace {

// Everything that runs on the window's thread.
class WindowThread {
public:
    WindowThread(std::shared_ptr<SdlWindow::Shared> s, std::string title)
        : s_(std::move(s)), title_(std::move(title)) {}

    void run() {
        std::string why;
        const bool opened = open(why);
        std::string sound_note;
        if (opened && !s_->sound.start(sound_note) && sound_note.empty())
            sound_note = "no audio device";
        {
            std::lock_guard<std::mutex> g(s_->lock);
            s_->state = opened ? SdlWindow::Shared::State::Open : SdlWindow::Shared::State::Failed;
            s_->why = why;
            s_->sound_note = sound_note;
        }
        s_->changed.notify_all();
        if (opened) loop();
        s_->sound.stop();
        put_.close();
        if (window_) SDL_DestroyWindow(window_);
        // A window destroyed from outside makes its own destruction fail: the error is taken
        // here, under the handler that passes it over, before SDL puts back the one it found
        // (the X library's, which would end the process) as it closes the connection.
        if (gone_) x11_sync(x_display_);
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        {
            std::lock_guard<std::mutex> g(s_->lock);
            s_->state = SdlWindow::Shared::State::Finished;
        }
        s_->changed.notify_all();
    }

private:
    bool open(std::string& why) {
        // The machine handles the termination signals itself.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        // The window's own surface straight to the X server (shared memory where it can):
        // no GL context, whose software rasteriser would keep threads and CPU for nothing.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // A click that gives the window the focus reaches the program too (SDL otherwise
        // drops a press it handles within 10 ms of a focus change).
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        if (!x11_server_answers(why)) return false;
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            why = SDL_GetError();
            return false;
        }
        video_ = true;
        // SDL would store a UTF-8 title in WM_NAME as it is; x11_set_title below puts it right.
        window_ = SDL_CreateWindow(ascii_title(title_).c_str(), SDL_WINDOWPOS_UNDEFINED,
                                   SDL_WINDOWPOS_UNDEFINED, 720, 400, SDL_WINDOW_RESIZABLE);
        if (!window_) {
            why = SDL_GetError();
            return false;
        }
        if (!x11_connection(window_, x_display_, x_fd_)) {
            const char* driver = SDL_GetCurrentVideoDriver();
            why = std::string("the window system is not X11 (SDL chose ") +
                  (driver ? driver : "no driver") +
                  "; SDL_VIDEODRIVER=x11 uses XWayland, or use PC_DISPLAY=term or none)";
            return false;
        }
        x11_set_title(window_, title_);
        // A window destroyed from outside: its DestroyNotify ends the program as closing it
        // does, and the requests SDL still makes on it fail without ending the process.
        x11_pass_over_errors();
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        if (!surface()) {
            why = std::string("the window has no 32-bit surface: ") + SDL_GetError();
            return false;
        }
        // Without it a blink is put through SDL, waiting for the server's answer.
        put_.open(window_);
        SDL_StartTextInput();
        return true;
    }

    SDL_Surface* surface() {
        if (gone_) return surf_ = nullptr;
        surf_ = SDL_GetWindowSurface(window_);
        if (surf_ && surf_->format->BytesPerPixel != 4) surf_ = nullptr;
        full_ = true;
        return surf_;
    }

    void loop() {
        uint64_t sound_next = kNever;
        for (;;) {
            pump();
            bool fresh = false;
            {
                std::lock_guard<std::mutex> g(s_->lock);
                if (s_->quit) return;
                if (s_->frame_pending) {
                    std::swap(s_->pending, f_);
                    s_->frame_pending = false;
                    fresh = true;
                }
            }
            if (fresh) take_frame();
            const uint64_t now = host_monotonic_ns();
            const bool can_draw = surf_ && f_.w > 0;
            if (can_draw) {
                if (full_)
                    present_all(now);
                else
                    present_phases(now);
            }
            std::string why;
            if (!s_->sound.service(now, sound_next, why))
                log("no audio device (" + why + "); the speaker is not heard");
            if ((full_ && can_draw) || x11_events_queued(x_display_)) continue;
            sleep(std::min(sound_next, visible_ ? window_next_blink(f_, now) : kNever));
        }
    }

    // Sleeps on the X connection and the wake descriptor until `until` (host time).
    void sleep(uint64_t until) {
        x11_flush(x_display_);
        pollfd p[2] = {{x_fd_, POLLIN, 0}, {s_->wake_fd, POLLIN, 0}};
        timespec ts{}, *tsp = nullptr;
        if (until != kNever) {
            const uint64_t now = host_monotonic_ns();
            const uint64_t d = until > now ? until - now : 0;
            ts.tv_sec = static_cast<time_t>(d / kNsPerSec);
            ts.tv_nsec = static_cast<long>(d % kNsPerSec);
            tsp = &ts;
        }
        if (::ppoll(p, 2, tsp, nullptr) > 0 && (p[1].revents & POLLIN)) drain_fd(s_->wake_fd);
    }

    // ---- what the person does ------------------------------------------------------------

    void pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            event(e);
        if (!pending_.empty()) {
            {
                std::lock_guard<std::mutex> g(s_->lock);
                for (auto& i : pending_)
                    push_input(std::move(i));
            }
            pending_.clear();
            signal_fd(s_->input_fd);
        }
    }

    // Under the lock: consecutive pointer motions become the last of them.
    void push_input(WindowInput&& i) {
        auto& q = s_->input;
        if (i.kind == WindowInput::Mouse && i.button < 0 && !q.empty() &&
            q.back().kind == WindowInput::Mouse && q.back().button < 0) {
            q.back() = std::move(i);
            return;
        }
        q.push_back(std::move(i));
    }

    void log(std::string text) {
        WindowInput i;
        i.kind = WindowInput::Log;
        i.text = std::move(text);
        pending_.push_back(std::move(i));
    }

    void event(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT:
            close_requested();
            break;
        case SDL_SYSWMEVENT:
            if (!gone_ && x11_window_destroyed(window_, e.syswm.msg)) {
                gone_ = true;
                surf_ = nullptr; // nothing is drawn on it any more
                log("the window was destroyed from outside; the program ends as when it is "
                    "closed");
                close_requested();
            }
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) close_requested();
            // A window unmapped or made an icon shows no blink, and is not woken for one; the
            // exposure that comes as it is shown again draws it in the phase of then.
            if (e.window.event == SDL_WINDOWEVENT_HIDDEN ||
                e.window.event == SDL_WINDOWEVENT_MINIMIZED)
                visible_ = false;
            if (e.window.event == SDL_WINDOWEVENT_SHOWN ||
                e.window.event == SDL_WINDOWEVENT_RESTORED ||
                e.window.event == SDL_WINDOWEVENT_EXPOSED)
                visible_ = true;
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                e.window.event == SDL_WINDOWEVENT_RESIZED)
                surface();
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            key(e.key);
            break;
        case SDL_TEXTINPUT:
            text(e.text.text);
            break;
        case SDL_MOUSEMOTION:
            pointer(e.motion.x, e.motion.y, -1, false);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const int which = e.button.button == SDL_BUTTON_LEFT     ? 0
                              : e.button.button == SDL_BUTTON_RIGHT  ? 1
                              : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                     : -1;
            if (which >= 0) pointer(e.button.x, e.button.y, which, e.type == SDL_MOUSEBUTTONDOWN);
            break;
        }
        default:
            break;
        }
    }

    // Closing the window ends the program as SIGTERM does; the program thread says so.
    void close_requested() {
        WindowInput i;
        i.kind = WindowInput::Close;
        pending_.push_back(std::move(i));
    }

    void key(const SDL_KeyboardEvent& e) {
        const auto mod = static_cast<SDL_Keymod>(e.keysym.mod);
        WindowInput i;
        i.kind = WindowInput::Key;
        i.shift_flags = sdl_shift_flags(mod);
        if (e.type == SDL_KEYDOWN) {
            const unsigned mods = sdl_mods(mod);
            if ((mods & kAlt) && !(mods & kCtrl) &&
                (e.keysym.scancode == SDL_SCANCODE_RETURN ||
                 e.keysym.scancode == SDL_SCANCODE_KP_ENTER)) {
                toggle_fullscreen();
            } else if ((mods & kAlt) && (mods & kCtrl) && e.keysym.scancode == SDL_SCANCODE_S) {
                shot_ = true;
                full_ = true;
            } else if ((mods & kCtrl) && e.keysym.scancode == SDL_SCANCODE_PAUSE) {
                i.ctrl_break = true;
            } else {
                i.key = sdl_pc_key(e.keysym, mods, mod & KMOD_NUM);
            }
        }
        pending_.push_back(std::move(i));
    }

    // Full screen and back. A window manager acts on SDL's request; with none, nothing would
    // change the window's size while SDL took it for the screen's, and the picture would be
    // drawn for the screen and cut to the window. There the window itself is made the
    // screen's size, without a border, and put back as it was.
    void toggle_fullscreen() {
        fullscreen_ = !fullscreen_;
        if (x11_window_manager_running(window_)) {
            SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        } else if (fullscreen_) {
            SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
            SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
            SDL_Rect screen{0, 0, windowed_.w, windowed_.h};
            SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &screen);
            SDL_SetWindowBordered(window_, SDL_FALSE);
            SDL_SetWindowPosition(window_, screen.x, screen.y);
            SDL_SetWindowSize(window_, screen.w, screen.h);
        } else {
            SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
            SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
            SDL_SetWindowBordered(window_, SDL_TRUE);
        }
        surface();
    }

    void text(const char* s) {
        const auto mod = SDL_GetModState();
        if (sdl_mods(mod) & (kCtrl | kAlt)) return; // the key event gave the combination
        while (*s) {
            WindowInput i;
            i.kind = WindowInput::Key;
            i.shift_flags = sdl_shift_flags(mod);
            i.key = key_for_unicode(next_utf8(s));
            if (i.key) pending_.push_back(std::move(i));
        }
    }

    void pointer(int wx, int wy, int which, bool down) {
        if (dst_.w <= 0 || dst_.h <= 0) return;
        const int x = wx - dst_.x, y = wy - dst_.y;
        if (x < 0 || y < 0 || x >= dst_.w || y >= dst_.h) return;
        WindowInput i;
        i.kind = WindowInput::Mouse;
        i.x = static_cast<int>(static_cast<int64_t>(x) * f_.mouse_w / dst_.w);
        i.y = static_cast<int>(static_cast<int64_t>(y) * f_.mouse_h / dst_.h);
        i.button = which;
        i.down = down;
        pending_.push_back(std::move(i));
    }

    // ---- drawing --------------------------------------------------------------------------

    void take_frame() {
        full_ = true;
        if (f_.title != title_ && !gone_) {
            title_ = f_.title;
            // On X11 the properties are set once, in their final form: SDL's own setting
            // first would show a window manager (or anyone reading them) UTF-8 bytes typed as
            // Latin-1 and no _NET_WM_NAME until they are set again.
            if (!x11_set_title(window_, title_)) SDL_SetWindowTitle(window_, title_.c_str());
        }
        // Which cells blink, by cell.
        blink_bg_.assign(f_.text ? static_cast<size_t>(f_.cols) * f_.rows : 0, kNoBlink);
        for (const auto& b : f_.blinking)
            blink_bg_[static_cast<size_t>(b.row) * f_.cols + b.col] = b.bg;
    }

    // Where the picture goes in the window: the shown size's shape, as large as fits, or
    // the largest whole multiple of the adapter's pixels with PC_SCALE=integer.
    void place() {
        const int ww = surf_->w, wh = surf_->h;
        if (integer_scale_) {
            const int k =
                std::max(1, std::min(ww / static_cast<int>(f_.w), wh / static_cast<int>(f_.h)));
            dst_.w = static_cast<int>(f_.w) * k;
            dst_.h = static_cast<int>(f_.h) * k;
        } else if (static_cast<uint64_t>(ww) * f_.shown_h <=
                   static_cast<uint64_t>(wh) * f_.shown_w) {
            dst_.w = ww;
            dst_.h = static_cast<int>(static_cast<uint64_t>(ww) * f_.shown_h / f_.shown_w);
        } else {
            dst_.h = wh;
            dst_.w = static_cast<int>(static_cast<uint64_t>(wh) * f_.shown_w / f_.shown_h);
        }
        dst_.x = (ww - dst_.w) / 2;
        dst_.y = (wh - dst_.h) / 2;
        xmap_.resize(static_cast<size_t>(std::max(dst_.w, 0)));
        ymap_.resize(static_cast<size_t>(std::max(dst_.h, 0)));
        for (int x = 0; x < dst_.w; ++x)
            xmap_[static_cast<size_t>(x)] = static_cast<unsigned>(static_cast<uint64_t>(x) * f_.w /
                                                                  static_cast<unsigned>(dst_.w));
        for (int y = 0; y < dst_.h; ++y)
            ymap_[static_cast<size_t>(y)] = static_cast<unsigned>(static_cast<uint64_t>(y) * f_.h /
                                                                  static_cast<unsigned>(dst_.h));
    }

    // The colour of adapter pixel (sx, sy) in the current phases.
    uint32_t shown(unsigned sx, unsigned sy) const {
        if (!f_.text) return f_.px[static_cast<size_t>(sy) * f_.w + sx];
        const unsigned col = sx / f_.cell_w, row = sy / f_.cell_h;
        if (cursor_on_ && col == f_.cur_col && row == f_.cur_row) {
            const unsigned line = sy % f_.cell_h;
            if (line >= f_.cur_start && line <= f_.cur_end) return f_.cur_colour;
        }
        if (!blink_on_ && !f_.blinking.empty()) {
            const uint32_t bg = blink_bg_[static_cast<size_t>(row) * f_.cols + col];
            if (bg != kNoBlink) return bg;
        }
        return f_.px[static_cast<size_t>(sy) * f_.w + sx];
    }

    // Scales the picture into the rows [y0, y1) and columns [x0, x1) of its place.
    void blit(int x0, int x1, int y0, int y1) {
        SDL_LockSurface(surf_);
        const bool same_format = surf_->format->format == SDL_PIXELFORMAT_RGB888 ||
                                 surf_->format->format == SDL_PIXELFORMAT_XRGB8888;
        for (int y = y0; y < y1; ++y) {
            auto* row =
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surf_->pixels) +
                                            static_cast<size_t>(dst_.y + y) * surf_->pitch) +
                dst_.x;
            const unsigned sy = ymap_[static_cast<size_t>(y)];
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = shown(xmap_[static_cast<size_t>(x)], sy);
                row[x] = same_format
                             ? p
                             : SDL_MapRGB(surf_->format, static_cast<uint8_t>(p >> 16),
                                          static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p));
            }
        }
        SDL_UnlockSurface(surf_);
    }

    void present_all(uint64_t now) {
        cursor_on_ = f_.cursor && window_blink_on(now);
        blink_on_ = window_blink_on(now);
        place();
        SDL_FillRect(surf_, nullptr, SDL_MapRGB(surf_->format, 0, 0, 0));
        blit(0, dst_.w, 0, dst_.h);
        if (shot_) screenshot();
        SDL_UpdateWindowSurface(window_);
        full_ = false;
    }

    // The window rows and columns that show the text cell (col, row).
    SDL_Rect cell_rect(unsigned col, unsigned row) const {
        auto first = [](const std::vector<unsigned>& map, unsigned v) {
            return static_cast<int>(std::lower_bound(map.begin(), map.end(), v) - map.begin());
        };
        const int x0 = first(xmap_, col * f_.cell_w), x1 = first(xmap_, (col + 1) * f_.cell_w);
        const int y0 = first(ymap_, row * f_.cell_h), y1 = first(ymap_, (row + 1) * f_.cell_h);
        return SDL_Rect{x0, y0, x1 - x0, y1 - y0};
    }

    // A blink of the cursor or of blinking characters redraws those cells alone, put to the
    // window without waiting for the server: the blink's wake is the only one.
    void present_phases(uint64_t now) {
        if (!f_.text) return;
        const bool cursor_on = f_.cursor && window_blink_on(now);
        const bool blink_on = window_blink_on(now);
        rects_.clear();
        auto redraw = [&](unsigned col, unsigned row) {
            const SDL_Rect r = cell_rect(col, row);
            if (r.w <= 0 || r.h <= 0) return;
            blit(r.x, r.x + r.w, r.y, r.y + r.h);
            rects_.push_back(SDL_Rect{dst_.x + r.x, dst_.y + r.y, r.w, r.h});
        };
        if (cursor_on != cursor_on_) {
            cursor_on_ = cursor_on;
            redraw(f_.cur_col, f_.cur_row);
        }
        if (blink_on != blink_on_ && !f_.blinking.empty()) {
            blink_on_ = blink_on;
            for (const auto& b : f_.blinking)
                redraw(b.col, b.row);
        }
        blink_on_ = blink_on;
        if (rects_.empty()) return;
        if (put_.ready())
            put_.put(surf_, rects_.data(), static_cast<int>(rects_.size()));
        else
            SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
    }

    void screenshot() {
        shot_ = false;
        std::vector<uint8_t> rgb(static_cast<size_t>(surf_->w) * surf_->h * 3);
        SDL_LockSurface(surf_);
        for (int y = 0; y < surf_->h; ++y)
            for (int x = 0; x < surf_->w; ++x) {
                const uint32_t p =
                    reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surf_->pixels) +
                                                      static_cast<size_t>(y) * surf_->pitch)[x];
                uint8_t* o = &rgb[(static_cast<size_t>(y) * surf_->w + x) * 3];
                SDL_GetRGB(p, surf_->format, &o[0], &o[1], &o[2]);
            }
        SDL_UnlockSurface(surf_);
        const std::string name = screenshot_name();
        std::string error;
        if (write_png(name, rgb.data(), static_cast<unsigned>(surf_->w),
                      static_cast<unsigned>(surf_->h), error))
            log(std::string("screenshot written to ") + name);
        else
            log("no screenshot: " + error);
    }

    static constexpr uint32_t kNoBlink = 0xFF000000u;

    std::shared_ptr<SdlWindow::Shared> s_;
    std::string title_;
    bool video_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Surface* surf_ = nullptr;
    void* x_display_ = nullptr;
    X11Put put_;
    int x_fd_ = -1;
    bool integer_scale_ = [] {
        const char* s = std::getenv("PC_SCALE");
        return s && std::string(s) == "integer";
    }();
    bool fullscreen_ = false;
    bool visible_ = true;               // mapped and not an icon
    bool gone_ = false;                 // destroyed from outside
    SDL_Rect windowed_{0, 0, 720, 400}; // where the window was before full screen (no manager)
    bool shot_ = false;
    bool full_ = true;
    bool cursor_on_ = false, blink_on_ = true;
    WindowFrame f_;
    std::vector<uint32_t> blink_bg_;
    SDL_Rect dst_{0, 0, 0, 0};
    std::vector<unsigned> xmap_, ymap_;
    std::vector<SDL_Rect> rects_;
    std::vector<WindowInput> pending_; // input gathered in one pump
};

} // namespace

SdlWindow::SdlWindow() : s_(std::make_shared<Shared>()) {}

SdlWindow::~SdlWindow() {
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> g(s_->lock);
    s_->quit = true;
    g.unlock();
    signal_fd(s_->wake_fd);
    g.lock();
    const bool done =
        s_->changed.wait_for(g, kCloseWait, [&] { return s_->state == Shared::State::Finished; });
    g.unlock();
    // A window system that does not answer keeps its thread; the process is ending anyway.
    if (done)
        thread_.join();
    else
        thread_.detach();
}

bool SdlWindow::open(const std::string& title, std::string& why, std::string& sound) {
    if (s_->wake_fd < 0 || s_->input_fd < 0) {
        why = "no event descriptor for the window's thread";
        return false;
    }
    thread_ = std::thread([s = s_, title] { WindowThread(s, title).run(); });
    std::unique_lock<std::mutex> g(s_->lock);
    const bool answered =
        s_->changed.wait_for(g, kOpenWait, [&] { return s_->state != Shared::State::Starting; });
    if (!answered) {
        why = "the window system did not answer within 10 s";
        return false;
    }
    if (s_->state != Shared::State::Open) {
        why = s_->why;
        return false;
    }
    sound = s_->sound_note;
    return true;
}

void SdlWindow::show(WindowFrame& f) {
    {
        std::lock_guard<std::mutex> g(s_->lock);
        std::swap(s_->pending, f);
        s_->frame_pending = true;
    }
    signal_fd(s_->wake_fd);
}

int SdlWindow::input_fd() const {
    return s_->input_fd;
}

void SdlWindow::take_input(std::vector<WindowInput>& out) {
    drain_fd(s_->input_fd);
    out.clear();
    std::lock_guard<std::mutex> g(s_->lock);
    out.swap(s_->input);
}

void SdlWindow::tone(unsigned hz, uint64_t now) {
    s_->sound.post_tone(hz, now);
    signal_fd(s_->wake_fd);
}

void SdlWindow::beep(unsigned hz, unsigned ms, uint64_t now) {
    s_->sound.post_beep(hz, ms, now);
    signal_fd(s_->wake_fd);
}

} // namespace vpc
