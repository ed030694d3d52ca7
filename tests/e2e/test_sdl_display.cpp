// The window under a real X server (Xvfb): what the window shows is the monitor's screendump
// scaled to 4:3, keys typed with xdotool reach the program as PC keys, and closing the window
// as a window manager does ends the program as SIGTERM does.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "tmux_session.h"

// After everything else: the X headers' macros (None, Status) clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using e2e::Folder;
using e2e::MonitorClient;
using e2e::run_program;
using e2e::RunOptions;

namespace {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

bool read_png(const std::string& path, std::vector<Rgb>& px, unsigned& w, unsigned& h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    w = img.width;
    h = img.height;
    px.resize(static_cast<size_t>(w) * h);
    return png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) != 0;
}

// An X server of its own for the suite, on the first free display number.
class XServer {
public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string num;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            num.push_back(c);
        close(fds[0]);
        if (!num.empty()) name_ = ":" + num;
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

XServer* g_x = nullptr;

class SdlDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_x = new XServer; }
    static void TearDownTestSuite() {
        delete g_x;
        g_x = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(g_x->name().empty()) << "Xvfb did not start";
        dpy_ = XOpenDisplay(g_x->name().c_str());
        ASSERT_NE(dpy_, nullptr);
        mon_ = dir_.path() + "/mon.sock";
        opt_.cwd = dir_.path();
        opt_.timeout_ms = 60000;
        opt_.env = {
            {"DISPLAY", g_x->name()}, {"PC_DISPLAY", "sdl"}, {"PC_MONITOR", "unix:" + mon_}};
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
    }

    // The program's window: the top-level window whose name begins with the program's.
    Window find_window(int timeout_ms = 10000, const std::string& program = "screen_probe") {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            Window root, parent, *kids = nullptr;
            unsigned n = 0;
            XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &kids, &n);
            Window found = 0;
            for (unsigned i = 0; i < n && !found; ++i) {
                char* name = nullptr;
                if (XFetchName(dpy_, kids[i], &name) && name) {
                    if (std::string(name).rfind(program, 0) == 0) found = kids[i];
                    XFree(name);
                }
            }
            if (kids) XFree(kids);
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"env", "DISPLAY=" + g_x->name(), "xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        e2e::run_capture(argv);
    }

    // What the window shows now.
    void grab(Window w, std::vector<Rgb>& shown, unsigned& ww, unsigned& wh) {
        XWindowAttributes a;
        XGetWindowAttributes(dpy_, w, &a);
        ww = static_cast<unsigned>(a.width);
        wh = static_cast<unsigned>(a.height);
        XImage* img = XGetImage(dpy_, w, 0, 0, ww, wh, AllPlanes, ZPixmap);
        if (!img) return;
        shown.resize(static_cast<size_t>(ww) * wh);
        for (unsigned y = 0; y < wh; ++y)
            for (unsigned x = 0; x < ww; ++x) {
                const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
                shown[y * ww + x] = Rgb{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                        static_cast<uint8_t>(p)};
            }
        XDestroyImage(img);
    }

    // Closes the window as a window manager does when its close button is pressed.
    void close_window(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &e);
        XFlush(dpy_);
    }

    Display* dpy_ = nullptr;
    Folder dir_;
    std::string mon_;
    RunOptions opt_;
};

// 320 x 200 in a 720 x 400 window at 4:3: 400 lines high, so 533 wide, centred.
constexpr unsigned kWidth = 533, kLeft = (720 - kWidth) / 2;

// Window pixels compared with the screendump pixel under them, and how many differ: only
// pixels whose neighbours two pixels away come from the same screendump colour count (a
// pixel on a boundary between colours may take either side).
std::pair<unsigned, unsigned> compare(const std::vector<Rgb>& shown, unsigned ww, unsigned wh,
                                      const std::vector<Rgb>& src) {
    if (ww != 720 || wh != 400 || shown.size() != 720u * 400u || src.size() != 320u * 200u)
        return {0, ~0u};
    auto source = [&](int x, int y) {
        const int sx = std::clamp(x * 320 / static_cast<int>(kWidth), 0, 319);
        const int sy = std::clamp(y * 200 / 400, 0, 199);
        return src[static_cast<size_t>(sy) * 320 + static_cast<size_t>(sx)];
    };
    unsigned compared = 0, wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < static_cast<int>(kWidth); ++x) {
            const Rgb want = source(x, y);
            if (!(source(x - 2, y - 2) == want) || !(source(x + 2, y + 2) == want)) continue;
            ++compared;
            if (!(shown[static_cast<size_t>(y) * ww + kLeft + static_cast<size_t>(x)] == want))
                ++wrong;
        }
    return {compared, wrong};
}

// The picture of mode 13h in the window is the screendump, scaled to the 4:3 shape and
// centred: every window pixel whose neighbours come from the same screendump colour has that
// colour (pixels on a boundary between colours may take either side).
TEST_F(SdlDisplay, WindowShowsTheScreendumpAtFourToThree) {
    std::string mode, dump, exited;
    std::vector<Rgb> shown, src;
    unsigned ww = 0, wh = 0, sw = 0, sh = 0;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        const Window w = find_window();
        if (!w) return;
        m.request("key g");
        mode = m.request("wait mode 19 10000");
        // The probe draws its picture after the mode set; wait until it is drawn out.
        for (int i = 0; i < 200; ++i) {
            const std::string px = m.request("pixel 319 199");
            if (px.find("\"index\":14") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        dump = m.request("screendump \"" + dir_.path() + "/dump.png\"");
        if (!read_png(dir_.path() + "/dump.png", src, sw, sh)) return;
        // The window shows the picture within a frame or two of its last write; look until
        // it does (bounded).
        for (int i = 0; i < 250; ++i) {
            grab(w, shown, ww, wh);
            if (compare(shown, ww, wh, src).second == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m.request("key q");
        exited = m.request("wait exit 10000");
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(mode.find("\"ok\":true"), std::string::npos) << mode;
    ASSERT_NE(dump.find("\"ok\":true"), std::string::npos) << dump;
    ASSERT_EQ(sw, 320u);
    ASSERT_EQ(sh, 200u);
    ASSERT_EQ(ww, 720u);
    ASSERT_EQ(wh, 400u);
    ASSERT_EQ(shown.size(), 720u * 400u);
    const Rgb black{0, 0, 0};
    for (unsigned y = 0; y < wh; y += 7) {
        EXPECT_EQ(shown[y * ww + kLeft - 2], black) << "left border, line " << y;
        EXPECT_EQ(shown[y * ww + kLeft + kWidth + 1], black) << "right border, line " << y;
    }
    const auto [compared, wrong] = compare(shown, ww, wh, src);
    EXPECT_GT(compared, 200000u);
    EXPECT_EQ(wrong, 0u);
}

// Keys typed into the window arrive as the PC keys a PC keyboard gives.
TEST_F(SdlDisplay, TypedKeysReachTheProgram) {
    struct KeyCase {
        const char* xdotool_key;
        const char* ax;
    };
    const KeyCase cases[] = {{"Up", "4800"},        {"a", "1E61"},      {"shift+a", "1E41"},
                             {"F1", "3B00"},        {"ctrl+c", "2E03"}, {"alt+x", "2D00"},
                             {"shift+Tab", "0F00"}, {"Escape", "011B"}, {"Return", "1C0D"},
                             {"ctrl+Right", "7400"}};
    std::vector<std::string> replies;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        const Window w = find_window();
        if (!w) return;
        unsigned n = 0;
        for (const auto& c : cases) {
            xdotool({"key", "--window", std::to_string(w), c.xdotool_key});
            ++n;
            replies.push_back(
                m.request("wait text \"key " + std::to_string(n) + ": " + c.ax + "\" 10000"));
        }
        m.request("key q");
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(replies.size(), std::size(cases));
    for (size_t i = 0; i < replies.size(); ++i)
        EXPECT_NE(replies[i].find("\"ok\":true"), std::string::npos)
            << cases[i].xdotool_key << ": " << replies[i];
}

// Closing the window ends the program as SIGTERM does: exit code 143, the last text screen
// written out.
TEST_F(SdlDisplay, ClosingTheWindowEndsAsSigterm) {
    bool found = false;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        const Window w = find_window();
        found = w != 0;
        if (w) close_window(w);
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_TRUE(found);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 143) << r.err;
    EXPECT_NE(r.out.find("PROBE yellow on blue\n"), std::string::npos) << r.out;
}

// A number in a monitor reply: the value after "key":.
int reply_number(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + key.size() + 3);
}

// The installer's arrow in the window, pixel for pixel: the window's 9-dot cells show the
// screendump's 8 pixels of every cell, and the ninth column of the line-graphics codes
// (C0h-DFh, the arrow's D0h-D8h among them) repeats the eighth, so the arrow stays whole
// across its cells.
TEST_F(SdlDisplay, WindowShowsTheInstallersArrowPixelForPixel) {
    std::vector<Rgb> shown, src;
    std::vector<int> chars;
    unsigned ww = 0, wh = 0, sw = 0, sh = 0;
    std::string dump;
    Folder run_dir;
    opt_.cwd = run_dir.path();
    opt_.env.emplace_back("PC_VIDEO", "vga");
    auto matches = [&] {
        if (ww != 720 || wh != 400 || src.size() != 640u * 400u || chars.size() != 80u * 25u)
            return false;
        for (unsigned y = 0; y < 400; ++y)
            for (unsigned c = 0; c < 80; ++c) {
                const int ch = chars[(y / 16) * 80 + c];
                for (unsigned i = 0; i < 9; ++i) {
                    const Rgb& got = shown[y * 720 + c * 9 + i];
                    if (i < 8 && !(got == src[y * 640 + c * 8 + i])) return false;
                    if (i == 8 && ch >= 0xC0 && ch <= 0xDF && !(got == shown[y * 720 + c * 9 + 7]))
                        return false;
                }
            }
        return true;
    };
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text Reject 10000");
        const Window w = find_window(10000, "install");
        if (!w) return;
        m.request("mouse 163 101");
        for (int i = 0; i < 500 && reply_number(m.request("cell 20 6"), "char") != 0xD0; ++i)
            ;
        dump = m.request("screendump \"" + dir_.path() + "/arrow.png\"");
        if (!read_png(dir_.path() + "/arrow.png", src, sw, sh)) return;
        for (unsigned row = 0; row < 25; ++row)
            for (unsigned col = 0; col < 80; ++col)
                chars.push_back(reply_number(
                    m.request("cell " + std::to_string(col) + " " + std::to_string(row)), "char"));
        // The window shows the screen within a frame or two; look until it does (bounded).
        for (int i = 0; i < 250; ++i) {
            grab(w, shown, ww, wh);
            if (matches()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m.request("key r");
        m.request("wait exit 10000");
    };
    const auto r = run_program(INSTALL_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_NE(dump.find("\"ok\":true"), std::string::npos) << dump;
    ASSERT_EQ(chars.size(), 80u * 25u);
    EXPECT_EQ(chars[6 * 80 + 20], 0xD0) << "the arrow's block at the pointer's cell";
    ASSERT_EQ(sw, 640u);
    ASSERT_EQ(sh, 400u);
    ASSERT_EQ(ww, 720u);
    ASSERT_EQ(wh, 400u);
    EXPECT_TRUE(matches());
    // The arrow's tip on pixel (163, 101): background there, foreground below it.
    EXPECT_EQ(shown[101 * 720 + 20 * 9 + 3], shown[101 * 720 + 20 * 9 + 4]);
    EXPECT_FALSE(shown[102 * 720 + 20 * 9 + 4] == shown[102 * 720 + 20 * 9 + 3]);
}

} // namespace
