// The installer and the mouse from a shell, headless, through the monitor: clicks on the
// faces, their shadows and beside them, either button; the attribute cursor; the queue
// filling while the installer reads a line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer_run.h"
#include "support/named_case.h"

using e2e::Cell;
using e2e::Folder;
using e2e::InstallerRun;
using e2e::Monitor;
using e2e::read_text;
using e2e::write_fake_extractor;

namespace {

enum class Outcome { Nothing, Accept, Reject };

struct ClickCase {
    const char* what;
    int col, row; // 0-based cell
    const char* button;
    bool release; // a press and a release, or a press alone
    Outcome outcome;
};

NAMED_CASE_PRINTER(ClickCase, what)

class InstallClick : public ::testing::TestWithParam<ClickCase> {};

// After the click, a Shift-Tab shows whether the installer is still on its screen: the field
// markers appear only when the click did nothing (a press animation never shows them). The
// monitor answers the next request only once the main loop has been back to the keyboard,
// that is after its mouse step has taken the click.
TEST_P(InstallClick, ActsOnlyOnAFace) {
    const ClickCase& c = GetParam();
    InstallerRun run;
    Folder aside;
    const std::string record = aside.path() + "/record";
    write_fake_extractor(run.dir.path(), record);
    bool still_there = false;
    const auto r = run.run([&](Monitor& m) {
        ASSERT_TRUE(m.wait_text("Reject"));
        ASSERT_TRUE(m.point_at(c.col, c.row));
        ASSERT_TRUE(m.ok(std::string("button ") + c.button + " down"));
        if (c.release) {
            ASSERT_TRUE(m.ok(std::string("button ") + c.button + " up"));
        }
        if (m.ok("key BackTab") && m.wait_text("\u2502>\u2591", 2000)) {
            still_there = true;
            m.ok("key r");
        }
    });
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(still_there, c.outcome == Outcome::Nothing);
    EXPECT_EQ(read_text(record) != "", c.outcome == Outcome::Accept);
}

INSTANTIATE_TEST_SUITE_P(
    Places, InstallClick,
    ::testing::Values(ClickCase{"accept_first_column", 24, 16, "left", true, Outcome::Accept},
                      ClickCase{"accept_last_column", 33, 16, "left", true, Outcome::Accept},
                      ClickCase{"reject_first_column", 44, 16, "left", true, Outcome::Reject},
                      ClickCase{"reject_last_column", 53, 16, "left", true, Outcome::Reject},
                      ClickCase{"right_button_on_accept", 28, 16, "right", true, Outcome::Accept},
                      ClickCase{"right_button_on_reject", 48, 16, "right", true, Outcome::Reject},
                      ClickCase{"press_alone_on_reject", 50, 16, "left", false, Outcome::Reject},
                      ClickCase{"accept_shadow_beside", 23, 16, "left", true, Outcome::Nothing},
                      ClickCase{"accept_shadow_below", 28, 17, "left", true, Outcome::Nothing},
                      ClickCase{"reject_shadow_below", 44, 17, "left", true, Outcome::Nothing},
                      ClickCase{"beside_accept", 34, 16, "left", true, Outcome::Nothing},
                      ClickCase{"between_the_buttons", 40, 16, "left", true, Outcome::Nothing},
                      ClickCase{"beside_reject", 54, 16, "left", true, Outcome::Nothing},
                      ClickCase{"above_accept", 28, 15, "left", true, Outcome::Nothing},
                      ClickCase{"on_the_field", 30, 12, "right", true, Outcome::Nothing}),
    testing_support::CaseName());

// The pointer's cell shows its colours exchanged, the foreground's intensity dropped; moving
// on puts the cell back as it was. On the MCGA: the EGA and VGA have the arrow instead.
TEST(InstallCursor, AttributeCursorOnTheInstallersColours) {
    struct Case {
        const char* what;
        int col, row;
        int before, drawn;
    } cases[] = {
        {"blank screen", 70, 22, 0x07, 0x70},    {"title frame", 17, 5, 0x1E, 0x61},
        {"title text", 30, 6, 0x1C, 0x41},       {"label", 5, 11, 0x1F, 0x71},
        {"directory field", 40, 12, 0x17, 0x71}, {"button face", 26, 16, 0x1C, 0x41},
        {"button shadow", 30, 17, 0x07, 0x70},
    };
    InstallerRun run;
    run.opt.env.emplace_back("PC_VIDEO", "mcga");
    std::vector<std::string> errors;
    const auto r = run.run([&](Monitor& m) {
        ASSERT_TRUE(m.wait_text("Reject"));
        for (const auto& c : cases) {
            const int ch = m.cell(c.col, c.row).ch;
            ASSERT_TRUE(m.point_at(c.col, c.row));
            const Cell on = m.cell(c.col, c.row);
            ASSERT_TRUE(m.point_at(0, 24));
            const Cell off = m.cell(c.col, c.row);
            if (!(on == Cell{ch, c.drawn}) || !(off == Cell{ch, c.before}))
                errors.push_back(std::string(c.what) + ": under the pointer " +
                                 std::to_string(on.attr) + ", after " + std::to_string(off.attr));
        }
        m.ok("key r");
    });
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(errors.empty()) << errors.size() << " wrong, the first: " << errors[0];
}

// While the installer reads a line nothing takes events from the queue: of 16 the last is
// dropped with the tone, and the installer goes on once the line is in.
TEST(InstallQueue, SixteenEventsWithoutATakerGiveTheTone) {
    InstallerRun run;
    std::vector<nlohmann::json> tones;
    bool went_on = false;
    const auto r = run.run([&](Monitor& m) {
        ASSERT_TRUE(m.wait_text("Reject"));
        ASSERT_TRUE(m.ok("type x"));
        ASSERT_TRUE(m.wait_text("x\u2591"));
        m.request("events");
        ASSERT_TRUE(m.point_at(70, 21));
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(m.click(i % 2 ? "right" : "left"));
        const auto events = m.request("events");
        for (const auto& e : events["events"])
            if (e.value("type", "") == "tone") tones.push_back(e);
        ASSERT_TRUE(m.ok("key Enter"));
        ASSERT_TRUE(m.ok("key Tab"));
        went_on = m.wait_text("> Reject <");
        m.ok("key r");
    });
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].value("hz", 0), 1760);
    // At least the 10 ms asked for: the machine runs on the host's clock here (the exact
    // length is the board test's).
    EXPECT_GE(tones[0].value("ms", 0), 10);
    EXPECT_TRUE(went_on);
}

} // namespace

namespace {

// Ending with the pointer on the screen, on the VGA (the arrow) and the MCGA (the attribute
// cursor): the screen left behind is the one the installer drew last, with nothing of what
// the pointer had covered put back over it.
struct EndCase {
    const char* what;
    const char* video;
    bool click;  // on the face; else the key with the pointer resting on the face
    bool accept; // Accept, else Reject
};

std::ostream& operator<<(std::ostream& os, const EndCase& c) {
    return os << c.what;
}

class InstallEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(InstallEnd, TheScreenLeftIsTheLastOneDrawn) {
    const EndCase& c = GetParam();
    InstallerRun run;
    run.opt.env.emplace_back("PC_VIDEO", c.video);
    Folder aside;
    write_fake_extractor(run.dir.path(), aside.path() + "/record");
    std::vector<Cell> after;
    const auto r = run.run([&](Monitor& m) {
        ASSERT_TRUE(m.wait_text("Reject"));
        ASSERT_TRUE(m.point_at(c.accept ? 28 : 48, 16));
        if (c.click)
            ASSERT_TRUE(m.click());
        else
            ASSERT_TRUE(m.ok(c.accept ? "key a" : "key r"));
    });
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string success = "Vistrel successfully installed!  Have Fun.\n" +
                                std::string(48, ' ') + "Halvorn Technologies\n";
    EXPECT_EQ(r.out, c.accept ? success : "") << "the pointer's cells came back";
}

INSTANTIATE_TEST_SUITE_P(Ways, InstallEnd,
                         ::testing::Values(EndCase{"reject_click_vga", "vga", true, false},
                                           EndCase{"reject_key_vga", "vga", false, false},
                                           EndCase{"accept_click_vga", "vga", true, true},
                                           EndCase{"accept_key_vga", "vga", false, true},
                                           EndCase{"reject_click_mcga", "mcga", true, false}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

} // namespace
