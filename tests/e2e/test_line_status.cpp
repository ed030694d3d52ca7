// The line's state as the person meets it: a host that fails at its start, or leaves in the
// middle, is told on the machine's own status line (the terminal's row below the PC's screen
// or its title, the window's title and a line drawn over its picture) and in the headless
// log as it happens, with the way out; the program itself waits as it was written to.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "program_runner.h"
#include "tmux_session.h"
#include "x_server.h"

using e2e::Folder;
using e2e::MonitorClient;
using e2e::RunOptions;
using e2e::TmuxSession;
using e2e::wait_file;

namespace {

// The host, started with a folder that does not exist, as the line of `dir`. It fails a second
// after it starts, so that it fails while the terminal waits for its handshake: one that
// failed before the terminal's first look at the carrier would be told "No Carrier, quitting!"
// instead, which is another test's matter. The wrapper bears the host's name, which the
// status line leaves out of the host's words.
std::string failing_host(const Folder& dir) {
    const std::string script = dir.path() + "/vistrel-host";
    dir.write("vistrel-host", std::string("#!/bin/sh\nsleep 1\nexec '") + VISTREL_HOST_BIN +
                                  "' /nonexistent/Pictures\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return "exec:" + script;
}
const std::string kFailure = "COM1: host exited with status 2: cannot find /nonexistent/Pictures";

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The terminal in a pane of `rows` rows, with the host line `line`.
std::string term_script(const Folder& dir, const std::string& line) {
    dir.write("vistrel.cfg", "3F8\n4\n19200\n0\n");
    dir.write("run.sh", "cd '" + dir.path() + "'\nexport TERM=xterm-256color PC_DISPLAY=term " +
                            "PC_TERM_GRAPHICS=blocks PC_MONITOR=unix:" + dir.path() +
                            "/mon.sock\nexport PC_COM1='" + line + "'\n'" + VISTREL_BIN +
                            "' 2> err\necho $? > code\nexec sleep 600\n");
    return dir.path() + "/run.sh";
}

// Below the PC's 25 rows the terminal's spare row tells what became of the host and how to
// leave; Esc then leaves as the program was written to (the first handshake failed).
TEST(LineStatus, TheTerminalsRowBelowTheScreenTellsTheHostsEnd) {
    Folder dir;
    TmuxSession t(term_script(dir, failing_host(dir)), 160, 26);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(kFailure)) << t.capture();
    EXPECT_NE(t.capture().find("Esc leaves, Ctrl-] ? for keys"), std::string::npos) << t.capture();
    t.send_keys({"Escape"});
    EXPECT_EQ(wait_file(dir.path() + "/code"), "2\n");
}

// A pane of exactly 25 rows has no row to spare: the terminal's title says it instead.
TEST(LineStatus, WithoutASpareRowTheTerminalsTitleTellsIt) {
    Folder dir;
    TmuxSession t(term_script(dir, failing_host(dir)), 80, 25);
    ASSERT_TRUE(t.started());
    std::string title;
    for (int i = 0; i < 100 && title.find(kFailure) == std::string::npos; ++i) {
        title = t.command({"display-message", "-p", "-t", "t", "#{pane_title}"});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(title.find(kFailure), std::string::npos) << title;
    EXPECT_NE(title.find(" - Esc leaves, Ctrl-] ? for keys"), std::string::npos) << title;
    EXPECT_EQ(t.capture().find("COM1:"), std::string::npos) << "not drawn over the PC's screen";
    t.send_keys({"Escape"});
    EXPECT_EQ(wait_file(dir.path() + "/code"), "2\n");
}

// Headless, the lines go to the log as they happen: the host's end is there while the
// program still waits.
TEST(LineStatus, TheHeadlessLogTellsItAsItHappens) {
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n19200\n0\n");
    const std::string log = dir.path() + "/pc.log";
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env = {{"PC_COM1", failing_host(dir)},
               {"PC_LOG", log},
               {"PC_MONITOR", "unix:" + dir.path() + "/mon.sock"}};
    std::string seen;
    opt.during = [&](pid_t) {
        MonitorClient m(dir.path() + "/mon.sock");
        for (int i = 0; i < 100 && seen.find(kFailure) == std::string::npos; ++i) {
            seen = read_file(log);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        m.request("key Esc");
    };
    const auto r = e2e::run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 2) << "Esc ends the handshake wait";
    EXPECT_NE(seen.find("pc: COM1: waiting for the host..."), std::string::npos) << seen;
    EXPECT_NE(seen.find("pc: " + kFailure), std::string::npos) << seen;
}

// The window, with a host that is stopped while a picture shows: its title ends with the
// status line, and the line is drawn over the bottom of the picture (dark glyphs on light
// grey, where the PC's screen is black).
TEST(LineStatus, TheWindowsTitleAndPictureTellTheCarriersLoss) {
    e2e::XServer x;
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    e2e::XClient client(x.name());
    ASSERT_TRUE(client.connected());
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n19200\n0\n");
    const std::string mon = dir.path() + "/mon.sock";
    const std::string line = std::string("exec:") + VISTREL_HOST_BIN + " --demo";
    RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_ms = 60000;
    opt.env = {{"DISPLAY", x.name()},
               {"PC_DISPLAY", "sdl"},
               {"PC_MONITOR", "unix:" + mon},
               {"SDL_AUDIODRIVER", "dummy"},
               {"PC_COM1", line}};
    // The host ends on SIGTERM with its exit status and its last words.
    const std::string title = "vistrel \xE2\x80\x94 COM1 " + line + ", carrier off \xE2\x80\x94 " +
                              "COM1: host exited with status 143: ";
    unsigned long w = 0;
    unsigned grey_rows = 0;
    opt.during = [&](pid_t pid) {
        MonitorClient m(mon);
        m.request("wait text \"V view the pictures\" 20000");
        m.request("type v");
        m.request("wait text DONE 20000");
        e2e::run_capture({"pkill", "-TERM", "-P", std::to_string(pid)}); // the host
        w = client.find_window(title, 10000);
        std::vector<e2e::Rgb> px;
        unsigned ww = 0, wh = 0;
        for (int tries = 0; tries < 50 && w && grey_rows == 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!client.grab(w, px, ww, wh)) continue;
            // Rows near the bottom that are mostly the status line's light grey.
            for (unsigned y = wh > 60 ? wh - 60 : 0; y < wh; ++y) {
                unsigned grey = 0;
                for (unsigned i = 0; i < ww; ++i)
                    grey += px[static_cast<size_t>(y) * ww + i] == e2e::Rgb{0xAA, 0xAA, 0xAA};
                if (grey * 4 > ww) ++grey_rows;
            }
        }
        kill(pid, SIGTERM);
    };
    const auto r = e2e::run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(w, 0u) << "no window titled " << title;
    EXPECT_GT(grey_rows, 8u) << "no status line drawn over the picture";
}

} // namespace
