// The pointer in the terminal display reaching the mouse driver's input: SGR mouse reports as
// a terminal sends them (typed into a tmux pane), and real pointer events that xterm turns
// into reports (xdotool under Xvfb). The probe shows what its stand-in for the driver was
// given on row 10: "mouse X Y buttons B", X and Y in the driver's pixels (8 per column and 16
// per row in text mode 3).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "support/named_case.h"
#include "tmux_session.h"
#include "x_server.h"
#include "xterm_session.h"

using e2e::Folder;
using e2e::MonitorClient;

namespace {

std::string probe_script(const Folder& dir) {
    const std::string& d = dir.path();
    dir.write("run.sh", "cd '" + d + "'\nexport PC_DISPLAY=term PC_MONITOR=unix:" + d +
                            "/mon.sock PC_LOG=" + d +
                            "/log\n'" PROBE_BIN "'\necho $? > code\nexec sleep 600\n");
    return d + "/run.sh";
}

struct ReportCase {
    const char* name;
    std::string report; // bytes a terminal sends
    const char* shown;  // on the probe's row 10
};
NAMED_CASE_PRINTER(ReportCase, name)
class MouseReports : public ::testing::TestWithParam<ReportCase> {};

// In an 80 x 25 pane the PC screen fills it: cell (col, row), 1-based in the report, is the
// driver's pixel (8 (col - 1), 16 (row - 1)).
TEST_P(MouseReports, ReachTheDriversInputAtTheirPixel) {
    const ReportCase& c = GetParam();
    Folder dir;
    e2e::TmuxSession t(probe_script(dir), 80, 25);
    ASSERT_TRUE(t.started());
    MonitorClient m(dir.path() + "/mon.sock");
    ASSERT_TRUE(m.connected());
    m.request("wait text READY 10000");
    t.send_keys({c.report}, true);
    const std::string reply = m.request("wait text \"" + std::string(c.shown) + "\" 10000");
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply << t.capture();
    m.request("key q");
    EXPECT_EQ(e2e::wait_file(dir.path() + "/code"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Sgr, MouseReports,
    ::testing::Values(
        ReportCase{"left_press", "\x1b[<0;11;3M", "mouse 80 32 buttons 1"},
        ReportCase{"left_press_and_release", "\x1b[<0;11;3M\x1b[<0;11;3m", "mouse 80 32 buttons 0"},
        ReportCase{"right_press", "\x1b[<2;80;25M", "mouse 632 384 buttons 2"},
        ReportCase{"middle_press", "\x1b[<1;1;1M", "mouse 0 0 buttons 4"},
        ReportCase{"motion", "\x1b[<35;41;13M", "mouse 320 192 buttons 0"},
        ReportCase{"drag_with_left_held", "\x1b[<0;2;2M\x1b[<32;5;6M", "mouse 32 80 buttons 1"}),
    testing_support::CaseName());

// xterm reports what the X server's pointer does (xdotool moves it and presses a button):
// motion, a press and its release reach the driver's input at the cell's pixel. A 120 x 40
// xterm shows the 80 x 25 screen from cell (21, 8) on, 1-based.
TEST(MouseInXterm, PointerEventsReachTheDriversInput) {
    e2e::XServer x("1280x1024x24");
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    e2e::XClient xc(x.name());
    Folder dir;
    e2e::XtermSession xterm(x.name(), probe_script(dir), 120, 40, "mouse-probe");
    ASSERT_TRUE(xterm.started());
    MonitorClient m(dir.path() + "/mon.sock");
    ASSERT_TRUE(m.connected());
    m.request("wait text READY 10000");
    const unsigned long w = xc.find_window("mouse-probe", 10000, true);
    ASSERT_NE(w, 0u);
    int wx = 0, wy = 0;
    unsigned ww = 0, wh = 0;
    ASSERT_TRUE(xc.geometry(w, wx, wy, ww, wh));
    // xterm's cells inside its border of 2 pixels.
    const unsigned cw = (ww - 4) / 120, ch = (wh - 4) / 40;
    auto cell_centre = [&](unsigned col, unsigned row) {
        return std::vector<std::string>{std::to_string(2 + col * cw + cw / 2),
                                        std::to_string(2 + row * ch + ch / 2)};
    };
    auto xdotool = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {"env", "DISPLAY=" + x.name(), "xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        e2e::run_capture(argv);
    };
    struct Step {
        std::vector<std::string> action;
        const char* shown;
    };
    // PC cell (10, 2) is terminal cell (30, 9), 0-based; PC cell (40, 12) is (60, 19).
    auto at = cell_centre(30, 9), later = cell_centre(60, 19);
    const Step steps[] = {
        {{"mousemove", "--window", std::to_string(w), at[0], at[1]}, "mouse 80 32 buttons 0"},
        {{"mousedown", "1"}, "mouse 80 32 buttons 1"},
        {{"mouseup", "1"}, "mouse 80 32 buttons 0"},
        {{"mousemove", "--window", std::to_string(w), later[0], later[1]},
         "mouse 320 192 buttons 0"},
        {{"mousedown", "3"}, "mouse 320 192 buttons 2"},
    };
    for (const Step& s : steps) {
        xdotool(s.action);
        const std::string reply = m.request("wait text \"" + std::string(s.shown) + "\" 10000");
        EXPECT_NE(reply.find("\"ok\":true"), std::string::npos)
            << s.action[0] << ": " << reply << " " << m.request("screen");
    }
    xdotool({"mouseup", "3"});
    m.request("key q");
    EXPECT_EQ(e2e::wait_file(dir.path() + "/code"), "0\n");
}

} // namespace
