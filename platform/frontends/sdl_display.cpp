// The window (PC_DISPLAY=sdl): the PC screen in a resizable SDL window, drawn from the
// adapter's own memory (text through the font in plane 2, in 9-dot cells; mode 13h through
// the DAC), the host keyboard into the BIOS buffer, the pointer to the mouse driver.
//
// The machine's sleep waits on the window system's connection: a readable X connection is
// the only thing that makes this display read events. A change of the screen is drawn at a
// safe point at most 60 times a second, the last change of a burst through this display's
// deadline; the cursor and blinking attributes have deadlines of their own. Drawing is done
// by hand into the window's surface, so a blink of the cursor updates its cell alone.
#include <SDL.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/board/line.h"
#include "platform/board/machine.h"
#include "platform/board/serial_port.h"
#include "platform/board/video.h"
#include "platform/chips/vga.h"
#include "platform/frontends/display.h"
#include "platform/frontends/pc_keys.h"
#include "platform/frontends/png_file.h"
#include "platform/frontends/sdl_x11.h"

namespace vpc {

namespace {

constexpr uint64_t kFrame = 16'666'667;
// The adapter blinks the cursor every 8 frames and blinking characters every 16, at the
// 70 Hz of its text modes.
constexpr uint64_t kCursorHalf = 8 * kNsPerSec / 70;
constexpr uint64_t kBlinkHalf = 16 * kNsPerSec / 70;

uint8_t dac8(uint8_t v6) {
    return static_cast<uint8_t>(v6 * 255 / 63);
}

// The characters of the US layout by the key's position, from SDL_SCANCODE_A on.
char us_char(SDL_Scancode s) {
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z)
        return static_cast<char>('a' + (s - SDL_SCANCODE_A));
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9)
        return static_cast<char>('1' + (s - SDL_SCANCODE_1));
    switch (s) {
    case SDL_SCANCODE_0:
        return '0';
    case SDL_SCANCODE_SPACE:
        return ' ';
    case SDL_SCANCODE_MINUS:
        return '-';
    case SDL_SCANCODE_EQUALS:
        return '=';
    case SDL_SCANCODE_LEFTBRACKET:
        return '[';
    case SDL_SCANCODE_RIGHTBRACKET:
        return ']';
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH:
    case SDL_SCANCODE_NONUSBACKSLASH:
        return '\\';
    case SDL_SCANCODE_SEMICOLON:
        return ';';
    case SDL_SCANCODE_APOSTROPHE:
        return '\'';
    case SDL_SCANCODE_GRAVE:
        return '`';
    case SDL_SCANCODE_COMMA:
        return ',';
    case SDL_SCANCODE_PERIOD:
        return '.';
    case SDL_SCANCODE_SLASH:
        return '/';
    default:
        return 0;
    }
}

// The navigation key a keypad key is while Num Lock is off.
const ExtKey* keypad_navigation(SDL_Scancode s) {
    switch (s) {
    case SDL_SCANCODE_KP_8:
        return &kUp;
    case SDL_SCANCODE_KP_2:
        return &kDown;
    case SDL_SCANCODE_KP_4:
        return &kLeft;
    case SDL_SCANCODE_KP_6:
        return &kRight;
    case SDL_SCANCODE_KP_7:
        return &kHome;
    case SDL_SCANCODE_KP_1:
        return &kEnd;
    case SDL_SCANCODE_KP_9:
        return &kPgUp;
    case SDL_SCANCODE_KP_3:
        return &kPgDn;
    case SDL_SCANCODE_KP_0:
        return &kIns;
    case SDL_SCANCODE_KP_PERIOD:
        return &kDel;
    default:
        return nullptr;
    }
}

const ExtKey* navigation(SDL_Scancode s) {
    switch (s) {
    case SDL_SCANCODE_UP:
        return &kUp;
    case SDL_SCANCODE_DOWN:
        return &kDown;
    case SDL_SCANCODE_LEFT:
        return &kLeft;
    case SDL_SCANCODE_RIGHT:
        return &kRight;
    case SDL_SCANCODE_HOME:
        return &kHome;
    case SDL_SCANCODE_END:
        return &kEnd;
    case SDL_SCANCODE_PAGEUP:
        return &kPgUp;
    case SDL_SCANCODE_PAGEDOWN:
        return &kPgDn;
    case SDL_SCANCODE_INSERT:
        return &kIns;
    case SDL_SCANCODE_DELETE:
        return &kDel;
    default:
        return nullptr;
    }
}

// The PC key of a key press that gives no text of its own (or gives it with Ctrl or Alt
// held); 0 when the text input event is to type it.
KeyCode key_of(const SDL_Keysym& k, unsigned mods, bool numlock) {
    const SDL_Scancode s = k.scancode;
    if (const ExtKey* e = navigation(s)) return with_mods(*e, mods);
    if (!numlock || (mods & kShift))
        if (const ExtKey* e = keypad_navigation(s)) return with_mods(*e, mods & ~kShift);
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12)
        return with_mods(function_key(1 + static_cast<unsigned>(s - SDL_SCANCODE_F1)), mods);
    const bool alt = mods & kAlt, ctrl = mods & kCtrl, shift = mods & kShift;
    switch (s) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        return alt ? 0x1C00 : ctrl ? 0x1C0A : 0x1C0D;
    case SDL_SCANCODE_ESCAPE:
        return alt ? 0x0100 : 0x011B;
    case SDL_SCANCODE_BACKSPACE:
        return alt ? 0x0E00 : ctrl ? 0x0E7F : 0x0E08;
    case SDL_SCANCODE_TAB:
        return alt ? 0xA500 : ctrl ? 0x9400 : shift ? 0x0F00 : 0x0F09;
    default:
        break;
    }
    if (!alt && !ctrl) return 0;
    const char c = us_char(s);
    if (c == 0) return 0;
    if (alt) return alt_key(static_cast<uint8_t>(c));
    if (c >= 'a' && c <= 'z')
        return static_cast<KeyCode>((key_for_char(static_cast<uint8_t>(c)) & 0xFF00) |
                                    (c - 'a' + 1));
    switch (c) {
    case '[':
        return 0x1A1B;
    case '\\':
        return 0x2B1C;
    case ']':
        return 0x1B1D;
    case '6':
        return 0x071E;
    case '-':
        return 0x0C1F;
    case '2':
        return 0x0300;
    case ' ':
        return 0x3920;
    default:
        return 0;
    }
}

// The BIOS's shift-flags byte (0040:0017) for the modifier state `m`.
uint8_t shift_flags(SDL_Keymod m) {
    uint8_t f = 0;
    if (m & KMOD_RSHIFT) f |= 0x01;
    if (m & KMOD_LSHIFT) f |= 0x02;
    if (m & KMOD_CTRL) f |= 0x04;
    if (m & KMOD_ALT) f |= 0x08;
    if (m & KMOD_SCROLL) f |= 0x10;
    if (m & KMOD_NUM) f |= 0x20;
    if (m & KMOD_CAPS) f |= 0x40;
    return f;
}

unsigned mods_of(SDL_Keymod m) {
    unsigned r = 0;
    if (m & KMOD_SHIFT) r |= kShift;
    if (m & KMOD_CTRL) r |= kCtrl;
    if ((m & KMOD_ALT) && !(m & KMOD_MODE)) r |= kAlt;
    return r;
}

char32_t next_utf8(const char*& p) {
    const auto b = static_cast<uint8_t>(*p++);
    if (b < 0x80) return b;
    unsigned len = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    char32_t c = b & (0x3F >> len);
    for (; len && (static_cast<uint8_t>(*p) & 0xC0) == 0x80; --len)
        c = (c << 6) | (static_cast<uint8_t>(*p++) & 0x3F);
    return len ? 0xFFFD : c;
}

class SdlDisplay final : public Display {
public:
    explicit SdlDisplay(Machine& m) : m_(m) {
        const char* s = std::getenv("PC_SCALE");
        integer_scale_ = s && std::strcmp(s, "integer") == 0;
    }
    ~SdlDisplay() override {
        if (window_) SDL_DestroyWindow(window_);
        if (inited_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool open(std::string& why) {
        // The machine handles the termination signals itself.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        // The window's own surface straight to the X server (shared memory where it can):
        // no GL context, whose software rasteriser would keep threads and CPU for nothing.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            why = SDL_GetError();
            return false;
        }
        inited_ = true;
        window_ = SDL_CreateWindow(title().c_str(), SDL_WINDOWPOS_UNDEFINED,
                                   SDL_WINDOWPOS_UNDEFINED, 720, 400, SDL_WINDOW_RESIZABLE);
        if (!window_) {
            why = SDL_GetError();
            return false;
        }
        if (!x11_connection(window_, x_display_, x_fd_)) {
            why = "the window system is not X11 (SDL_VIDEODRIVER=x11 uses XWayland)";
            return false;
        }
        if (!surface()) {
            why = std::string("the window has no 32-bit surface: ") + SDL_GetError();
            return false;
        }
        SDL_StartTextInput();
        m_.log.line("the window: Alt+Enter full screen, Ctrl+Alt+S screenshot; closing it ends "
                    "the program");
        pump();
        return true;
    }

    void want_fds(std::vector<pollfd>& out) override {
        // Events the X library already read (while drawing) do not make the socket readable.
        if (x11_events_queued(x_display_)) pump();
        maybe_present(m_.clock().now());
        out.push_back(pollfd{x_fd_, POLLIN, 0});
    }

    void on_fd(const pollfd& p) override {
        if (p.revents) pump();
    }

    void advance(uint64_t now) override { maybe_present(now); }

    uint64_t deadline() const override {
        uint64_t d = kNever;
        if (changed()) d = last_frame_ + kFrame;
        if (cursor_live_) d = std::min(d, (m_.now() / kCursorHalf + 1) * kCursorHalf);
        if (blink_live_) d = std::min(d, (m_.now() / kBlinkHalf + 1) * kBlinkHalf);
        return d;
    }

private:
    bool changed() const { return full_ || m_.video->generation() != drawn_; }

    std::string title() const {
        std::string t = program_invocation_short_name;
        for (unsigned i = 0; i < 4; ++i) {
            if (!m_.com[i]) continue;
            t += " \xE2\x80\x94 COM" + std::to_string(i + 1) + " " + m_.cfg.com[i];
            t += m_.com[i]->line().lines().dcd ? ", carrier on" : ", carrier off";
            break;
        }
        return t;
    }

    SDL_Surface* surface() {
        surf_ = SDL_GetWindowSurface(window_);
        if (surf_ && surf_->format->BytesPerPixel != 4) surf_ = nullptr;
        full_ = true;
        return surf_;
    }

    // ---- events ---------------------------------------------------------------------------

    void pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            event(e);
    }

    void event(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT:
            Machine::note_signal(SIGTERM); // closing the window ends the program as SIGTERM
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) Machine::note_signal(SIGTERM);
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                e.window.event == SDL_WINDOWEVENT_RESIZED)
                surface();
            m_.reschedule();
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

    void key(const SDL_KeyboardEvent& e) {
        const SDL_Keymod mod = static_cast<SDL_Keymod>(e.keysym.mod);
        m_.bda.set_byte(Bda::kShiftFlags,
                        static_cast<uint8_t>((m_.bda.shift_flags() & 0x80) | shift_flags(mod)));
        if (e.type != SDL_KEYDOWN) return;
        const unsigned mods = mods_of(mod);
        if ((mods & kAlt) && !(mods & kCtrl) &&
            (e.keysym.scancode == SDL_SCANCODE_RETURN ||
             e.keysym.scancode == SDL_SCANCODE_KP_ENTER)) {
            fullscreen_ = !fullscreen_;
            SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            surface();
            return;
        }
        if ((mods & kAlt) && (mods & kCtrl) && e.keysym.scancode == SDL_SCANCODE_S) {
            shot_ = true;
            full_ = true;
            m_.reschedule();
            return;
        }
        if (e.keysym.scancode == SDL_SCANCODE_INSERT && mods == 0)
            m_.bda.set_byte(Bda::kShiftFlags, m_.bda.shift_flags() ^ 0x80);
        const KeyCode k = key_of(e.keysym, mods, mod & KMOD_NUM);
        if (k) m_.keyboard.push(k);
    }

    void text(const char* s) {
        const unsigned mods = mods_of(SDL_GetModState());
        if (mods & (kCtrl | kAlt)) return; // the key event gave the combination
        while (*s) {
            const KeyCode k = key_for_unicode(next_utf8(s));
            if (k) m_.keyboard.push(k);
        }
    }

    void pointer(int wx, int wy, int which, bool down) {
        if (!mouse_ || dst_.w <= 0 || dst_.h <= 0) return;
        const int x = wx - dst_.x, y = wy - dst_.y;
        if (x < 0 || y < 0 || x >= dst_.w || y >= dst_.h) return;
        const bool gfx = m_.video->graphics();
        const int pw = gfx ? 320 : 640;
        const int ph =
            gfx ? 200 : static_cast<int>(m_.video->text_rows() * m_.video->char_height());
        mouse_->move(x * pw / dst_.w, y * ph / dst_.h);
        if (which >= 0) mouse_->button(which, down);
    }

    // ---- drawing --------------------------------------------------------------------------

    void maybe_present(uint64_t now) {
        if (!surf_) return;
        const bool cursor_phase = (now / kCursorHalf) % 2 == 0;
        const bool blink_phase = (now / kBlinkHalf) % 2 == 0;
        if (changed() || (blink_live_ && blink_phase != blink_phase_)) {
            if (!full_ && last_frame_ != 0 && now < last_frame_ + kFrame) return;
            last_frame_ = now;
            drawn_ = m_.video->generation();
            blink_phase_ = blink_phase;
            cursor_phase_ = cursor_phase;
            render();
            present_all();
        } else if (cursor_live_ && cursor_phase != cursor_phase_) {
            cursor_phase_ = cursor_phase;
            present_cursor();
        }
    }

    // The picture into src_ (0xRRGGBB, w_ x h_), without the cursor.
    void render() {
        Video& v = *m_.video;
        Vga& g = v.chip();
        const uint8_t pel = g.pel_mask();
        gfx_ = v.graphics();
        blink_live_ = false;
        if (gfx_) {
            w_ = 320;
            h_ = 200;
            src_.resize(static_cast<size_t>(w_) * h_);
            for (unsigned y = 0; y < h_; ++y)
                for (unsigned x = 0; x < w_; ++x) {
                    const uint8_t* e = g.dac(v.pixel(x, y) & pel);
                    src_[y * w_ + x] =
                        (uint32_t{dac8(e[0])} << 16) | (uint32_t{dac8(e[1])} << 8) | dac8(e[2]);
                }
            shown_w_ = w_;
            shown_h_ = h_ * 6 / 5; // 320 x 200 on a 4:3 screen
            cursor_live_ = false;
            window_title();
            return;
        }
        const unsigned cols = v.text_cols(), rows = v.text_rows(), ch = v.char_height();
        cell_h_ = ch;
        w_ = cols * 9;
        h_ = rows * ch;
        src_.assign(static_cast<size_t>(w_) * h_, 0);
        uint32_t colour[16];
        for (unsigned i = 0; i < 16; ++i) {
            const uint8_t* e = g.dac(g.text_colour(i) & pel);
            colour[i] = (uint32_t{dac8(e[0])} << 16) | (uint32_t{dac8(e[1])} << 8) | dac8(e[2]);
        }
        const bool blink = g.attr(0x10) & 0x08;
        const bool line_graphics = g.attr(0x10) & 0x04;
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned c = 0; c < cols; ++c) {
                const uint8_t chr = v.cell_char(c, r), at = v.cell_attr(c, r);
                uint32_t fg = colour[at & 0x0F];
                const uint32_t bg = colour[blink ? (at >> 4) & 7 : at >> 4];
                if (blink && (at & 0x80)) {
                    blink_live_ = true;
                    if (!blink_phase_) fg = bg;
                }
                cell_fg_[r * 256 + c] = fg;
                const uint8_t* glyph = g.glyph(chr, at);
                const bool ninth = line_graphics && chr >= 0xC0 && chr <= 0xDF;
                for (unsigned j = 0; j < ch; ++j) {
                    uint32_t* o = &src_[(static_cast<size_t>(r) * ch + j) * w_ + c * 9];
                    const uint8_t bits = glyph[j];
                    for (unsigned i = 0; i < 8; ++i)
                        o[i] = (bits & (0x80 >> i)) ? fg : bg;
                    o[8] = ninth && (bits & 1) ? fg : bg;
                }
            }
        // Shown as a monitor shows it: 720 x 400 (a 40-column mode's cells doubled, a
        // 200-line mode's rows doubled).
        shown_w_ = cols <= 40 ? w_ * 2 : w_;
        shown_h_ = h_ <= 200 ? h_ * 2 : h_;
        const bool cursor_on = !(g.crtc(0x0A) & 0x20);
        cur_col_ = v.cursor_col();
        cur_row_ = v.cursor_row();
        cursor_live_ = cursor_on && cur_col_ < cols && cur_row_ < rows;
        cur_start_ = g.crtc(0x0A) & 0x1F;
        cur_end_ = g.crtc(0x0B) & 0x1F;
        window_title();
    }

    void window_title() {
        std::string t = title();
        if (t != title_) {
            title_ = t;
            SDL_SetWindowTitle(window_, title_.c_str());
        }
    }

    // Where the picture goes in the window: the shown size's shape, as large as fits, or
    // the largest whole multiple of the adapter's pixels with PC_SCALE=integer.
    void place() {
        const int ww = surf_->w, wh = surf_->h;
        if (integer_scale_) {
            const int k =
                std::max(1, std::min(ww / static_cast<int>(w_), wh / static_cast<int>(h_)));
            dst_.w = static_cast<int>(w_) * k;
            dst_.h = static_cast<int>(h_) * k;
        } else if (static_cast<uint64_t>(ww) * shown_h_ <= static_cast<uint64_t>(wh) * shown_w_) {
            dst_.w = ww;
            dst_.h = static_cast<int>(static_cast<uint64_t>(ww) * shown_h_ / shown_w_);
        } else {
            dst_.h = wh;
            dst_.w = static_cast<int>(static_cast<uint64_t>(wh) * shown_w_ / shown_h_);
        }
        dst_.x = (ww - dst_.w) / 2;
        dst_.y = (wh - dst_.h) / 2;
        xmap_.resize(static_cast<size_t>(dst_.w));
        ymap_.resize(static_cast<size_t>(dst_.h));
        for (int x = 0; x < dst_.w; ++x)
            xmap_[static_cast<size_t>(x)] = static_cast<unsigned>(static_cast<uint64_t>(x) * w_ /
                                                                  static_cast<unsigned>(dst_.w));
        for (int y = 0; y < dst_.h; ++y)
            ymap_[static_cast<size_t>(y)] = static_cast<unsigned>(static_cast<uint64_t>(y) * h_ /
                                                                  static_cast<unsigned>(dst_.h));
    }

    uint32_t native(uint32_t rgb) const {
        return SDL_MapRGB(surf_->format, static_cast<uint8_t>(rgb >> 16),
                          static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
    }

    bool in_cursor(unsigned sx, unsigned sy) const {
        if (!cursor_live_ || !cursor_phase_) return false;
        if (sx / 9 != cur_col_ || sy / cell_h_ != cur_row_) return false;
        const unsigned line = sy % cell_h_;
        return cur_start_ <= cur_end_ && line >= cur_start_ && line <= cur_end_;
    }

    // Scales src_ into the rows [y0, y1) and columns [x0, x1) of the picture's place.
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
            const uint32_t* s = &src_[static_cast<size_t>(sy) * w_];
            for (int x = x0; x < x1; ++x) {
                const unsigned sx = xmap_[static_cast<size_t>(x)];
                uint32_t p = in_cursor(sx, sy) ? cell_fg_[cur_row_ * 256 + cur_col_] : s[sx];
                row[x] = same_format ? p : native(p);
            }
        }
        SDL_UnlockSurface(surf_);
    }

    void present_all() {
        place();
        SDL_FillRect(surf_, nullptr, SDL_MapRGB(surf_->format, 0, 0, 0));
        blit(0, dst_.w, 0, dst_.h);
        if (shot_) screenshot();
        SDL_UpdateWindowSurface(window_);
        full_ = false;
        pump(); // what the X library read meanwhile
    }

    void present_cursor() {
        if (dst_.w <= 0 || w_ == 0) return;
        // The window rows and columns that show the cursor's cell.
        auto first = [](const std::vector<unsigned>& map, unsigned v) {
            return static_cast<int>(std::lower_bound(map.begin(), map.end(), v) - map.begin());
        };
        const int x0 = first(xmap_, cur_col_ * 9), x1 = first(xmap_, cur_col_ * 9 + 9);
        const int y0 = first(ymap_, cur_row_ * cell_h_),
                  y1 = first(ymap_, (cur_row_ + 1) * cell_h_);
        if (x0 >= x1 || y0 >= y1) return;
        blit(x0, x1, y0, y1);
        const SDL_Rect r{dst_.x + x0, dst_.y + y0, x1 - x0, y1 - y0};
        SDL_UpdateWindowSurfaceRects(window_, &r, 1);
        pump();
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
        char name[64];
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        std::strftime(name, sizeof name, "screenshot-%Y%m%d-%H%M%S.png", &tm);
        std::string error;
        if (write_png(name, rgb.data(), static_cast<unsigned>(surf_->w),
                      static_cast<unsigned>(surf_->h), error))
            m_.log.line("screenshot written to %s", name);
        else
            m_.log.line("no screenshot: %s", error.c_str());
    }

    Machine& m_;
    bool inited_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Surface* surf_ = nullptr;
    void* x_display_ = nullptr;
    int x_fd_ = -1;
    bool integer_scale_ = false;
    bool fullscreen_ = false;
    bool shot_ = false;
    bool full_ = true;
    uint64_t drawn_ = ~0ull;
    uint64_t last_frame_ = 0;
    std::string title_;

    std::vector<uint32_t> src_;
    unsigned w_ = 0, h_ = 0, shown_w_ = 1, shown_h_ = 1;
    bool gfx_ = false;
    SDL_Rect dst_{0, 0, 0, 0};
    std::vector<unsigned> xmap_, ymap_;
    uint32_t cell_fg_[256 * 64] = {};
    unsigned cell_h_ = 16;
    bool cursor_live_ = false, cursor_phase_ = true;
    bool blink_live_ = false, blink_phase_ = true;
    unsigned cur_col_ = 0, cur_row_ = 0, cur_start_ = 0, cur_end_ = 0;
};

} // namespace

std::unique_ptr<Display> make_sdl_display(Machine& m, std::string& why) {
    auto d = std::make_unique<SdlDisplay>(m);
    if (!d->open(why)) return nullptr;
    return d;
}

} // namespace vpc
