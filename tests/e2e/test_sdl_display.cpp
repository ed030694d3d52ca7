// The window under a real X server (Xvfb): what the window shows is the monitor's screendump
// scaled to 4:3, keys typed with xdotool reach the program as PC keys, and closing the window
// as a window manager does ends the program as SIGTERM does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "support/square_runs.h"
#include "tmux_session.h"
#include "x_server.h"

using e2e::Folder;
using e2e::MonitorClient;
using e2e::run_program;
using e2e::RunOptions;

namespace {

using e2e::read_png;
using e2e::Rgb;

e2e::XServer* g_x = nullptr;

class SdlDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_x = new e2e::XServer; }
    static void TearDownTestSuite() {
        delete g_x;
        g_x = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(g_x->name().empty()) << "Xvfb did not start";
        x_ = std::make_unique<e2e::XClient>(g_x->name());
        ASSERT_TRUE(x_->connected());
        mon_ = dir_.path() + "/mon.sock";
        opt_.cwd = dir_.path();
        opt_.timeout_ms = 60000;
        // SDL's dummy audio driver unless a test says otherwise: a real device that plays
        // into nothing, so the tests do not depend on the host's sound.
        opt_.env = {{"DISPLAY", g_x->name()},
                    {"PC_DISPLAY", "sdl"},
                    {"PC_MONITOR", "unix:" + mon_},
                    {"SDL_AUDIODRIVER", "dummy"}};
    }

    // The program's window: the top-level window whose name begins with the program's; with
    // `pid`, that process's own, not a last run's still going.
    unsigned long find_window(int timeout_ms = 10000, const std::string& program = "screen_probe",
                              pid_t pid = 0) {
        return x_->find_window(program, timeout_ms, false, pid);
    }

    void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"env", "DISPLAY=" + g_x->name(), "xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        e2e::run_capture(argv);
    }

    // What the window shows now.
    void grab(unsigned long w, std::vector<Rgb>& shown, unsigned& ww, unsigned& wh) {
        x_->grab(w, shown, ww, wh);
    }

    // How many times the picture of window `w` turns to another, looked at every 20 ms until
    // it has turned `want` times (bounded: 5 s; the blink takes about 0.27 s a phase); the
    // window pixels that differ from its first picture lie within x0..x1, y0..y1.
    int count_turns(unsigned long w, int want, unsigned& x0, unsigned& y0, unsigned& x1,
                    unsigned& y1) {
        std::vector<Rgb> first, last, now;
        unsigned ww = 0, wh = 0;
        grab(w, first, ww, wh);
        last = first;
        int turns = 0;
        for (int i = 0; i < 250 && turns < want; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            unsigned nw = 0, nh = 0;
            grab(w, now, nw, nh);
            if (nw != ww || nh != wh || now.size() != first.size()) continue;
            for (unsigned y = 0; y < wh; ++y)
                for (unsigned x = 0; x < ww; ++x) {
                    if (now[y * ww + x] == first[y * ww + x]) continue;
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            if (now != last) ++turns;
            last.swap(now);
        }
        return turns;
    }

    std::unique_ptr<e2e::XClient> x_;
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
    std::string mode, dump;
    std::vector<Rgb> shown, src;
    unsigned ww = 0, wh = 0, sw = 0, sh = 0;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        const unsigned long w = find_window();
        if (!w) return;
        m.request("key g");
        mode = m.request("wait mode 19 10000");
        // The probe draws its picture after the mode set; wait until it is drawn out.
        m.request("wait pixel 319 199 14 10000");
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

// The times the threads of process `pid` have gone to sleep by themselves so far (each
// such sleep ends in a wake): the sum of their voluntary context switches.
long process_wakes(pid_t pid) {
    long total = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream f(t.path() / "status");
        for (std::string line; std::getline(f, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.c_str() + 24);
    }
    return total;
}

// While the program waits on a key with nothing changing, the window blinks the text cursor
// by itself: its picture turns to another and back, only within one 9 x 16 cell, and each
// turn costs the program's process one wake (the blink is put to the window without waiting
// for the server's answer).
TEST_F(SdlDisplay, TheCursorBlinksWhileTheProgramWaits) {
    constexpr int kTurns = 6;
    int turns = 0;
    long wakes = -1;
    unsigned x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
    opt_.during = [&](pid_t pid) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        const unsigned long w = find_window();
        if (!w) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the first frames are in
        const long w0 = process_wakes(pid);
        turns = count_turns(w, kTurns, x0, y0, x1, y1);
        wakes = process_wakes(pid) - w0;
        m.request("key q");
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(turns, kTurns) << "the window's picture turned " << turns << " times in 5 s";
    EXPECT_LT(x1 - x0, 9u) << "changes from x " << x0 << " to " << x1;
    EXPECT_LT(y1 - y0, 16u) << "changes from y " << y0 << " to " << y1;
    // A turn between the first count and the first look, and one between the last look and
    // the last count, are counted as wakes and not seen.
    EXPECT_LE(wakes, kTurns + 2) << "wakes for " << kTurns << " turns of the cursor";
}

// Whether a thread of process `pid` wakes within 300 ms, looked at in spans of 300 ms until
// the answer is `woken` (bounded: 5 s): the process either wakes to blink, or comes to rest.
bool reaches(pid_t pid, bool woken) {
    for (int i = 0; i < 17; ++i) {
        const long w0 = process_wakes(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if ((process_wakes(pid) != w0) == woken) return true;
    }
    return false;
}

// A window where nothing blinks comes to rest: after the last change is shown no thread of
// the program wakes at all (no timed wake, no polling), for a still picture in mode 13h, for
// a text screen with the cursor hidden, and for a blinking cursor in a window unmapped (which
// blinks again when mapped). SDL's audio driver is the host's own (ALSA's, where there is no
// sound server): its threads must not wake a silent program either.
TEST_F(SdlDisplay, AStillScreenStopsRedrawing) {
    std::erase_if(opt_.env, [](const auto& e) { return e.first == "SDL_AUDIODRIVER"; });
    struct Case {
        const char* name;
        const char* key;   // typed into the program; nullptr: the window is unmapped instead
        const char* shown; // the monitor's wait for the key's screen
    };
    for (const Case c : {Case{"mode 13h", "g", "wait pixel 319 199 14 10000"},
                         Case{"cursor hidden", "c", "wait text HIDDEN 10000"},
                         Case{"unmapped", nullptr, nullptr}}) {
        SCOPED_TRACE(c.name);
        std::string waited = "\"ok\":true";
        bool blinked = false, rested = false, again = true;
        opt_.during = [&](pid_t pid) {
            MonitorClient m(mon_);
            m.request("wait text READY 10000");
            const unsigned long w = find_window(10000, "screen_probe", pid);
            if (!w) return;
            blinked = reaches(pid, true); // with the cursor shown the window wakes to blink
            const std::string id = std::to_string(w);
            if (c.key) {
                m.request(std::string("key ") + c.key);
                waited = m.request(c.shown);
            } else {
                xdotool({"windowunmap", "--sync", id});
            }
            rested = reaches(pid, false);
            if (!c.key) {
                xdotool({"windowmap", "--sync", id});
                // Its exposure draws it once; the cursor turns it the other times.
                unsigned x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
                again = count_turns(w, 3, x0, y0, x1, y1) == 3;
            }
            m.request("key q");
        };
        const auto r = run_program(PROBE_BIN, opt_);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(waited.find("\"ok\":true"), std::string::npos) << waited;
        EXPECT_TRUE(blinked) << "the window did not wake to blink the cursor";
        EXPECT_TRUE(rested) << "the program's threads kept waking with nothing to show";
        EXPECT_TRUE(again) << "the window mapped again did not blink its cursor";
    }
}

// The program never waits on the X server: with the server stopped, it switches to mode 13h,
// draws its picture and answers the monitor; once the server runs again the window shows the
// picture.
TEST_F(SdlDisplay, TheProgramRunsOnWhileTheXServerIsStopped) {
    std::string mode, pixel, dump;
    std::vector<Rgb> shown, src;
    unsigned ww = 0, wh = 0, sw = 0, sh = 0;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        const unsigned long w = find_window();
        if (!w) return;
        struct Resume {
            pid_t pid;
            ~Resume() { kill(pid, SIGCONT); }
        } resume{g_x->pid()};
        kill(g_x->pid(), SIGSTOP);
        m.request("key g");
        mode = m.request("wait mode 19 10000");
        // The display hands a changed screen on within a frame time (1/60 s); after several,
        // it has tried to draw the new mode while the server cannot answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pixel = m.request("wait pixel 319 199 14 10000"); // the picture's last pixel
        dump = m.request("screendump \"" + dir_.path() + "/dump.png\"");
        kill(g_x->pid(), SIGCONT);
        if (!read_png(dir_.path() + "/dump.png", src, sw, sh)) return;
        for (int i = 0; i < 250; ++i) {
            grab(w, shown, ww, wh);
            if (compare(shown, ww, wh, src).second == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m.request("key q");
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(mode.find("\"ok\":true"), std::string::npos) << mode;
    EXPECT_NE(pixel.find("\"index\":14"), std::string::npos) << pixel;
    ASSERT_NE(dump.find("\"ok\":true"), std::string::npos) << dump;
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
        const unsigned long w = find_window();
        if (!w) return;
        // Real key events (XTEST) to the focused window, not events sent to it: the window's
        // library takes the modifiers from the keyboard's state, which sent events do not
        // change. The modifiers are held, as a person holds them, until the program has the
        // key: a combination sent in one go may be released before a loaded window has read
        // the state for its key.
        xdotool({"windowfocus", "--sync", std::to_string(w)});
        unsigned n = 0;
        for (const auto& c : cases) {
            const std::string combo = c.xdotool_key;
            const size_t plus = combo.rfind('+');
            const std::string mods = plus == std::string::npos ? "" : combo.substr(0, plus);
            if (!mods.empty()) xdotool({"keydown", mods});
            xdotool({"key", combo.substr(plus == std::string::npos ? 0 : plus + 1)});
            ++n;
            replies.push_back(
                m.request("wait text \"key " + std::to_string(n) + ": " + c.ax + "\" 10000"));
            if (!mods.empty()) xdotool({"keyup", mods});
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

// A host that leaves while a picture stays on the screen: nothing on the screen changes, and
// the window's title still turns to "carrier off" once the UART has seen the carrier drop.
TEST_F(SdlDisplay, TheTitleFollowsTheCarrierWithoutAScreenChange) {
    dir_.write("vistrel.cfg", "3F8\n4\n19200\n0\n");
    const std::string line = std::string("exec:") + VISTREL_HOST_BIN + " --demo";
    opt_.env.emplace_back("PC_COM1", line);
    const std::string title = "vistrel \xE2\x80\x94 COM1 " + line;
    unsigned long on = 0, off = 0;
    std::string shown;
    opt_.during = [&](pid_t pid) {
        MonitorClient m(mon_);
        m.request("wait text \"V view the pictures\" 20000");
        m.request("type v");
        shown = m.request("wait text DONE 20000");
        on = x_->find_window(title + ", carrier on", 10000);
        // The host is the terminal's only child.
        e2e::run_capture({"pkill", "-TERM", "-P", std::to_string(pid)});
        off = x_->find_window(title + ", carrier off", 10000);
        kill(pid, SIGTERM);
    };
    const auto r = run_program(VISTREL_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(shown.find("\"ok\":true"), std::string::npos) << shown;
    EXPECT_NE(on, 0u) << "no window titled " << title << ", carrier on";
    EXPECT_NE(off, 0u) << "the title did not turn to carrier off";
}

// The pointer in the window reaches the mouse driver's input: the probe's stand-in for the
// driver shows on row 10 what it was given. The 720 x 400 window shows the 640 x 400 pixels
// of the driver's text-mode screen, so window pixel (x, y) is the driver's (x * 8 / 9, y).
TEST_F(SdlDisplay, PointerReachesTheDriversInput) {
    struct Step {
        std::vector<std::string> action;
        const char* shown;
    };
    std::vector<std::string> replies;
    std::vector<Step> steps;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        const unsigned long w = find_window();
        if (!w) return;
        const std::string win = std::to_string(w);
        // (Xvfb starts the pointer at the middle of its screen, where the window is.)
        steps = {{{"mousemove", "--window", win, "450", "100"}, "mouse 400 100 buttons 0"},
                 {{"mousedown", "1"}, "mouse 400 100 buttons 1"},
                 {{"mouseup", "1"}, "mouse 400 100 buttons 0"},
                 {{"mousemove", "--window", win, "9", "16"}, "mouse 8 16 buttons 0"},
                 {{"mousedown", "3"}, "mouse 8 16 buttons 2"},
                 {{"mouseup", "3"}, "mouse 8 16 buttons 0"}};
        for (const auto& s : steps) {
            xdotool(s.action);
            replies.push_back(m.request("wait text \"" + std::string(s.shown) + "\" 10000"));
            if (replies.back().find("\"ok\":true") == std::string::npos)
                replies.back() += " " + m.request("screen");
        }
        m.request("key q");
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(replies.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_NE(replies[i].find("\"ok\":true"), std::string::npos)
            << steps[i].action[0] << " " << steps[i].shown << ": " << replies[i];
}

// Closing the window ends the program as SIGTERM does: exit code 143, the last text screen
// written out.
TEST_F(SdlDisplay, ClosingTheWindowEndsAsSigterm) {
    bool found = false;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        const unsigned long w = find_window();
        found = w != 0;
        if (w) x_->close_window(w);
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_TRUE(found);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 143) << r.err;
    EXPECT_NE(r.out.find("PROBE yellow on blue\n"), std::string::npos) << r.out;
}

// A window destroyed from outside (xdotool windowclose) ends the program as closing it does:
// exit code 143 and the last text screen written out, not an X error.
TEST_F(SdlDisplay, WindowDestroyedFromOutsideEndsAsClosing) {
    bool found = false;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        const unsigned long w = find_window();
        found = w != 0;
        if (w) xdotool({"windowclose", std::to_string(w)});
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_TRUE(found);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 143) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the window was destroyed from outside"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("PROBE yellow on blue\n"), std::string::npos) << r.out;
}

// The installer's last screen stays in its window after the program has ended, until the
// window is closed; the exit code is then the program's own.
TEST_F(SdlDisplay, TheInstallersLastScreenStaysUntilTheWindowCloses) {
    bool ended = false, still_there = false;
    std::string exit_reply;
    opt_.during = [&](pid_t pid) {
        MonitorClient m(mon_);
        m.request("wait text Reject 10000");
        m.request("key r");
        exit_reply = m.request("wait exit 10000");
        ended = exit_reply.find("\"ok\":true") != std::string::npos;
        // The program is over; the process stays for the window.
        const unsigned long w = find_window(10000, "install");
        still_there = w != 0 && kill(pid, 0) == 0;
        if (w) x_->close_window(w);
    };
    const auto r = run_program(INSTALL_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(ended) << exit_reply;
    EXPECT_TRUE(still_there);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("its last screen stays until the window is closed"), std::string::npos)
        << r.err;
}

// After the installer has ended, its window's title says so and how to leave, and a key
// (Enter, Esc or any other) leaves as closing the window does: with the installer's own code.
TEST_F(SdlDisplay, AfterTheEndTheTitleSaysSoAndAKeyLeaves) {
    for (const char* key : {"Return", "Escape", "space"}) {
        bool titled = false;
        opt_.during = [&](pid_t pid) {
            MonitorClient m(mon_);
            m.request("wait text Reject 10000");
            m.request("key r");
            m.request("wait exit 10000");
            const unsigned long w = x_->find_window(
                "install \xE2\x80\x94 ended: press a key or close the window", 10000, false, pid);
            titled = w != 0;
            if (w) xdotool({"key", "--window", std::to_string(w), key});
        };
        const auto r = run_program(INSTALL_BIN, opt_);
        ASSERT_FALSE(r.timed_out) << key << ": the key did not end the wait";
        EXPECT_TRUE(titled) << key;
        EXPECT_EQ(r.code, 0) << key << ": " << r.err;
    }
}

// A program that ends at once because its line's host failed at start keeps its window, with
// the status line saying why and the title saying that it has ended; a key then leaves, and
// the exit code is the program's own.
TEST_F(SdlDisplay, AProgramEndedByItsLinesEndKeepsTheWindowSayingWhy) {
    dir_.write("vistrel.cfg", "3F8\n4\n19200\n0\n");
    opt_.env.emplace_back("PC_COM1", std::string("exec:") + VISTREL_HOST_BIN + " /no/such/folder");
    std::string exit_reply, title;
    bool still_there = false;
    opt_.during = [&](pid_t pid) {
        MonitorClient m(mon_);
        exit_reply = m.request("wait exit 20000");
        const unsigned long w = find_window(10000, "vistrel");
        for (int i = 0; w && i < 200; ++i) {
            title = e2e::window_name(x_->display(), w);
            if (title.find("ended: press a key") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        still_there = w != 0 && kill(pid, 0) == 0;
        if (w) xdotool({"key", "--window", std::to_string(w), "Return"});
    };
    const auto r = run_program(VISTREL_BIN, opt_);
    ASSERT_FALSE(r.timed_out) << "the key did not end the wait";
    EXPECT_NE(exit_reply.find("\"ok\":true"), std::string::npos) << exit_reply;
    EXPECT_TRUE(still_there) << "the window closed with the program";
    EXPECT_NE(title.find("COM1: host exited with status"), std::string::npos) << title;
    EXPECT_NE(title.find("ended: press a key or close the window"), std::string::npos) << title;
    EXPECT_EQ(title.find("Esc leaves"), std::string::npos) << "the program's way out, now gone";
    EXPECT_NE(r.code, 0) << r.err;
    EXPECT_NE(exit_reply.find("\"code\":" + std::to_string(r.code)), std::string::npos)
        << exit_reply << " against " << r.code;
}

// `make demo` in a window that is closed while a picture shows: the demo says that the
// terminal ended as its window was closed, and ends with 0, not with a shell error.
TEST_F(SdlDisplay, DemoWhoseWindowIsClosedSaysSo) {
    Folder out;
    bool closed = false;
    opt_.args = {VISTREL_BUILD_DIR, out.path() + "/run"};
    opt_.env.emplace_back("DEMO_PAUSE", "3");
    opt_.during = [&](pid_t) {
        // The first picture's screendump is written once it shows.
        const std::string png = out.path() + "/run/picture-1-gradients.png";
        for (int i = 0; i < 300 && !std::filesystem::exists(png); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const unsigned long w = x_->find_window("vistrel", 10000);
        closed = w != 0;
        if (w) x_->close_window(w);
    };
    const auto r = run_program(VISTREL_SOURCE_DIR "/demo/run-demo", opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(closed);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("unbound variable"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("The terminal ended (exit code 143: its window was closed"),
              std::string::npos)
        << r.out << r.err;
}

// The title with its em dash as a window manager reads it: _NET_WM_NAME holds the UTF-8 as
// UTF8_STRING, WM_NAME an ASCII form as STRING (no UTF-8 bytes to be shown as Latin-1).
TEST_F(SdlDisplay, TitleIsUtf8ForWindowManagers) {
    dir_.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    opt_.env.emplace_back("PC_COM1", "none");
    std::string net_type, net, wm_type, wm;
    opt_.during = [&](pid_t pid) {
        // The whole title, line state included: the first one shown may come before it.
        const unsigned long w =
            x_->find_window("vistrel \xE2\x80\x94 COM1 none, carrier off", 10000);
        if (w) {
            net = e2e::window_property(x_->display(), w, "_NET_WM_NAME", &net_type);
            wm = e2e::window_property(x_->display(), w, "WM_NAME", &wm_type);
        }
        kill(pid, SIGTERM);
    };
    const auto r = run_program(VISTREL_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(net_type, "UTF8_STRING");
    EXPECT_EQ(net.rfind("vistrel \xE2\x80\x94 COM1 none, carrier off", 0), 0u) << net;
    EXPECT_EQ(wm_type, "STRING");
    EXPECT_EQ(wm.rfind("vistrel - COM1 none, carrier off", 0), 0u) << wm;
}

// Alt+Enter with no window manager (as here): the window takes the whole screen and shows
// the whole picture at 4:3 in it, and Alt+Enter again gives back the 720 x 400 window with
// the picture as before, neither zoomed nor cut.
TEST_F(SdlDisplay, FullScreenWithoutAWindowManagerAndBack) {
    std::vector<Rgb> src, full, back;
    unsigned sw = 0, sh = 0, fw = 0, fh = 0, bw = 0, bh = 0;
    unsigned full_wrong = ~0u, full_compared = 0;
    // The window pixels of a picture placed at 4:3 in a window of ww x wh compared with the
    // screendump, as compare() does for 720 x 400.
    auto compare_at = [&](const std::vector<Rgb>& shown, unsigned ww, unsigned wh) {
        const unsigned pw = std::min(ww, wh * 4 / 3), ph = pw * 3 / 4;
        const unsigned left = (ww - pw) / 2, top = (wh - ph) / 2;
        auto source = [&](int x, int y) {
            const int sx = std::clamp(x * 320 / static_cast<int>(pw), 0, 319);
            const int sy = std::clamp(y * 200 / static_cast<int>(ph), 0, 199);
            return src[static_cast<size_t>(sy) * 320 + static_cast<size_t>(sx)];
        };
        unsigned compared = 0, wrong = 0;
        for (int y = 0; y < static_cast<int>(ph); y += 2)
            for (int x = 0; x < static_cast<int>(pw); x += 2) {
                const Rgb want = source(x, y);
                if (!(source(x - 3, y - 3) == want) || !(source(x + 3, y + 3) == want)) continue;
                ++compared;
                const size_t at = static_cast<size_t>(top + static_cast<unsigned>(y)) * ww + left +
                                  static_cast<unsigned>(x);
                if (!(shown[at] == want)) ++wrong;
            }
        return std::pair{compared, wrong};
    };
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        const unsigned long w = find_window();
        if (!w) return;
        m.request("key g");
        m.request("wait mode 19 10000");
        for (int i = 0; i < 200; ++i) {
            if (m.request("pixel 319 199").find("\"index\":14") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m.request("screendump \"" + dir_.path() + "/dump.png\"");
        if (!read_png(dir_.path() + "/dump.png", src, sw, sh)) return;
        xdotool({"key", "--window", std::to_string(w), "alt+Return"});
        for (int i = 0; i < 250; ++i) {
            grab(w, full, fw, fh);
            if (fw == 1024 && fh == 768) {
                std::tie(full_compared, full_wrong) = compare_at(full, fw, fh);
                if (full_wrong == 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        xdotool({"key", "--window", std::to_string(w), "alt+Return"});
        for (int i = 0; i < 250; ++i) {
            grab(w, back, bw, bh);
            if (bw == 720 && bh == 400 && compare(back, bw, bh, src).second == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m.request("key q");
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(sw, 320u);
    EXPECT_EQ(fw, 1024u) << "full screen is the screen's size";
    EXPECT_EQ(fh, 768u);
    EXPECT_GT(full_compared, 50000u);
    EXPECT_EQ(full_wrong, 0u) << "the picture in full screen is not the whole picture at 4:3";
    ASSERT_EQ(bw, 720u) << "back from full screen";
    ASSERT_EQ(bh, 400u);
    const auto [compared, wrong] = compare(back, bw, bh, src);
    EXPECT_GT(compared, 200000u);
    EXPECT_EQ(wrong, 0u) << "the picture after full screen is not as before it";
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
        const unsigned long w = find_window(10000, "install");
        if (!w) return;
        // The arrow is drawn at a movement the installer sees with its pointer shown; "Reject"
        // shows while the pointer is still hidden for the drawing, and a move made then is
        // drawn at the next one, as for a person. So the pointer is moved again, off its pixel
        // and back, until the arrow is there (bounded in time).
        m.request("mouse 163 101");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 1; reply_number(m.request("cell 20 6"), "char") != 0xD0 &&
                        std::chrono::steady_clock::now() < until;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (i % 100 == 0) {
                m.request("mouse 162 101");
                m.request("mouse 163 101");
            }
        }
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
        x_->close_window(w); // the window keeps the installer's last screen until then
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

namespace {

std::vector<int16_t> read_samples(const std::string& path) {
    std::vector<int16_t> s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return s;
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof buf[0], std::size(buf), f)) > 0)
        s.insert(s.end(), buf, buf + n);
    std::fclose(f);
    return s;
}

// The number after "key": in a reply.
long json_number(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::strtol(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

// The speaker's samples go to `raw` through SDL's disk audio driver, as a device would play
// them.
void use_disk_audio(RunOptions& opt, const std::string& raw) {
    for (auto& [k, v] : opt.env)
        if (k == "SDL_AUDIODRIVER") v = "disk";
    opt.env.emplace_back("SDL_DISKAUDIOFILE", raw);
}

// The runs of sound and silence in `raw` once `done` holds of them: the device takes the
// samples in real time, so this waits for them (bounded, about six seconds).
template <class Done>
std::vector<testing_support::SampleRun> runs_once(const std::string& raw, Done done,
                                                  std::vector<int16_t>* samples = nullptr) {
    std::vector<testing_support::SampleRun> runs;
    for (int i = 0; i < 300; ++i) {
        const std::vector<int16_t> got = read_samples(raw);
        runs = testing_support::sample_runs(got.data(), got.size());
        if (samples) *samples = got;
        if (done(runs)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return runs;
}

// The BIOS beep as the device played it: 896 Hz (half waves of 26 or 27 samples at 48 kHz)
// for 484 ms.
void expect_bios_beep(const testing_support::SampleRun& beep) {
    ASSERT_TRUE(beep.sound);
    EXPECT_EQ(beep.length, 484u * 48);
    EXPECT_GE(beep.min_half, 26u); // 48000 / 1792
    EXPECT_LE(beep.max_half, 27u);
}

// The probe's tone (key s), then after `pause` its BIOS beep (key b).
void tone_then_beep(MonitorClient& m, std::chrono::milliseconds pause) {
    m.request("wait text READY 10000");
    m.request("key s");
    m.request("wait text \"tone played\" 10000");
    std::this_thread::sleep_for(pause);
    m.request("key b");
}

// The speaker through SDL's disk audio driver, which writes the samples to a file as a
// device would play them: the program's tone of 440 Hz is in it for as long as the machine
// held it (its `events` entry, to the millisecond), then the BIOS beep, 896 Hz for 484 ms.
TEST_F(SdlDisplay, TheSpeakerIsHeardAsSquareWaves) {
    const std::string raw = dir_.path() + "/audio.raw";
    use_disk_audio(opt_, raw);
    std::string events;
    std::vector<int16_t> samples;
    std::vector<testing_support::SampleRun> runs;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        // A pause, so that the beep is not heard as the tone's continuation.
        tone_then_beep(m, std::chrono::milliseconds(100));
        m.request("wait text \"key 2: 3062\" 10000");
        events = m.request("events");
        // Until the beep and the silence after it are in the file.
        runs = runs_once(
            raw, [](const auto& r) { return r.size() >= 5 && !r[4].sound; }, &samples);
        m.request("key q");
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("no audio device"), std::string::npos) << r.err;
    const size_t tone_at = events.find("\"type\":\"tone\"");
    ASSERT_NE(tone_at, std::string::npos) << events;
    const std::string tone = events.substr(tone_at);
    EXPECT_EQ(json_number(tone, "hz"), 440) << events;
    const long tone_ms = json_number(tone, "ms");
    ASSERT_GE(tone_ms, 200) << events;
    EXPECT_NE(events.find("\"type\":\"beep\""), std::string::npos) << events;

    // Silence (the lead), the tone, the gap until the beep, the beep, silence.
    ASSERT_GE(runs.size(), 5u) << samples.size() << " samples";
    EXPECT_FALSE(runs[0].sound);
    ASSERT_TRUE(runs[1].sound);
    EXPECT_EQ(static_cast<long>(runs[1].length / 48), tone_ms) << runs[1].length << " samples";
    EXPECT_GE(runs[1].min_half, 54u); // 48000 / 880
    EXPECT_LE(runs[1].max_half, 55u);
    EXPECT_FALSE(runs[2].sound);
    expect_bios_beep(runs[3]);
    EXPECT_NEAR(runs[3].highs, 896 * 0.484, 1.0);
    EXPECT_FALSE(runs[4].sound);
}

// After a second of silence the audio device, and SDL's audio with it, is closed (its
// threads would wake a waiting program); a beep after that opens both again and is heard.
TEST_F(SdlDisplay, ABeepAfterSilenceIsHeard) {
    const std::string raw = dir_.path() + "/audio.raw";
    use_disk_audio(opt_, raw);
    std::vector<testing_support::SampleRun> runs;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        tone_then_beep(m, std::chrono::milliseconds(1500)); // the audio is closed meanwhile
        // Until the beep's samples and the silence after them are in the file.
        runs = runs_once(raw, [](const auto& r) {
            return r.size() >= 3 && !r.back().sound && r[r.size() - 2].sound &&
                   r[r.size() - 2].min_half < 40;
        });
        m.request("key q");
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("no audio device"), std::string::npos) << r.err;
    ASSERT_GE(runs.size(), 3u);
    expect_bios_beep(runs[runs.size() - 2]);
}

// Without an audio device the program runs as before, its tones and beeps still in its
// events, and the log says so once.
TEST_F(SdlDisplay, NoAudioDeviceIsSaidOnce) {
    for (auto& [k, v] : opt_.env)
        if (k == "SDL_AUDIODRIVER") v = "no-such-driver";
    std::string events;
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        m.request("key s");
        m.request("key b");
        m.request("key s");
        m.request("wait text \"key 3: 1F73\" 10000");
        events = m.request("events");
        m.request("key q");
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string line = "pc: no audio device (";
    const size_t first = r.err.find(line);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, first + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("); the speaker is not heard\n"), std::string::npos) << r.err;
    EXPECT_NE(events.find("\"type\":\"beep\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"type\":\"tone\",\"hz\":440"), std::string::npos) << events;
}

// ALSA with no sound card: the library's own messages are not written, only the machine's
// one line.
TEST_F(SdlDisplay, NoSoundCardIsOneLineNotTheLibrarys) {
    std::ifstream cards("/proc/asound/cards");
    std::string first_line;
    std::getline(cards, first_line);
    if (cards && first_line.find("no soundcards") == std::string::npos)
        GTEST_SKIP() << "this machine has a sound card";
    for (auto& [k, v] : opt_.env)
        if (k == "SDL_AUDIODRIVER") v = "alsa";
    opt_.during = [&](pid_t) {
        MonitorClient m(mon_);
        m.request("wait text READY 10000");
        m.request("key q");
    };
    const auto r = run_program(PROBE_BIN, opt_);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pc: no audio device (ALSA: "), std::string::npos) << r.err;
}

} // namespace
