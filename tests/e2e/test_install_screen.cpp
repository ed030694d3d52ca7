// The installer's screen from a shell, headless, through the monitor: the start screen cell
// by cell, the focus moving with Tab and Shift-Tab, the keys that do nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer_run.h"
#include "support/named_case.h"

using e2e::Cell;
using e2e::InstallerRun;
using e2e::Monitor;

namespace {

// The screen as characters and attributes, 1-based positions as the installer writes them.
struct Screen {
    Cell cells[25][80];
    Screen() {
        for (auto& row : cells)
            for (auto& c : row)
                c = {' ', 0x07};
    }
    void put(int col, int row, int ch, int attr) { cells[row - 1][col - 1] = {ch, attr}; }
    void text(int col, int row, const std::string& s, int attr) {
        for (size_t i = 0; i < s.size(); ++i)
            put(col + static_cast<int>(i), row, static_cast<uint8_t>(s[i]), attr);
    }
    void run(int col, int row, int n, int ch, int attr) {
        for (int i = 0; i < n; ++i)
            put(col + i, row, ch, attr);
    }
};

// What the installer shows at start: the title box around the real title, the directory
// box with its label and field, Accept focused and Reject normal with their shadows.
Screen start_screen() {
    Screen s;
    const std::string title = "Halvorn Technologies: Vistrel Installation"; // 42: h = 21
    s.put(18, 6, 0xDA, 0x1E);
    s.run(19, 6, 43, 0xC4, 0x1E);
    s.put(62, 6, 0xBF, 0x1E);
    s.put(18, 7, 0xB3, 0x1E);
    s.put(19, 7, ' ', 0x1E);
    s.text(20, 7, title, 0x1C);
    s.put(62, 7, 0xB3, 0x1E);
    s.put(18, 8, 0xC0, 0x1E);
    s.run(19, 8, 43, 0xC4, 0x1E);
    s.put(62, 8, 0xD9, 0x1E);

    s.put(1, 11, 0xDA, 0x1E);
    s.run(2, 11, 78, 0xC4, 0x1E);
    s.put(80, 11, 0xBF, 0x1E);
    for (int row = 12; row <= 13; ++row) {
        s.put(1, row, 0xB3, 0x1E);
        s.run(2, row, 78, ' ', 0x1E);
        s.put(80, row, 0xB3, 0x1E);
    }
    s.text(3, 12, "Instalation Directory: ", 0x1F);
    s.run(3, 13, 76, 0xB0, 0x17);
    s.put(1, 14, 0xC0, 0x1E);
    s.run(2, 14, 78, 0xC4, 0x1E);
    s.put(80, 14, 0xD9, 0x1E);

    s.put(24, 17, 0xDC, 0x07);
    s.text(25, 17, "> Accept <", 0x1C);
    s.run(24, 18, 10, 0xDF, 0x07);
    s.put(44, 17, 0xDC, 0x07);
    s.text(45, 17, "  Reject  ", 0x1C);
    s.run(44, 18, 10, 0xDF, 0x07);
    return s;
}

// With a mouse driver the pointer stands on the top left cell, where the library put it;
// without one nothing marks it.
class InstallScreen : public ::testing::TestWithParam<const char*> {};

TEST_P(InstallScreen, StartScreenCellByCell) {
    InstallerRun run;
    run.opt.env.emplace_back("PC_MOUSE", GetParam());
    Screen want = start_screen();
    // On the VGA the pointer is the arrow: the block of 3 x 3 cells from the top left shows
    // the nine borrowed codes in the colours the cells had.
    if (std::string(GetParam()) == "on")
        for (int row = 1; row <= 3; ++row)
            for (int col = 1; col <= 3; ++col)
                want.put(col, row, 0xD0 + 3 * (row - 1) + (col - 1),
                         want.cells[row - 1][col - 1].attr);
    std::vector<std::string> diffs;
    std::string cursor;
    const auto r = run.run([&](Monitor& m) {
        ASSERT_TRUE(m.wait_text("Reject"));
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) {
                const Cell got = m.cell(col - 1, row - 1);
                const Cell& w = want.cells[row - 1][col - 1];
                if (!(got == w))
                    diffs.push_back("col " + std::to_string(col) + " row " + std::to_string(row) +
                                    ": char " + std::to_string(got.ch) + " attr " +
                                    std::to_string(got.attr) + ", want char " +
                                    std::to_string(w.ch) + " attr " + std::to_string(w.attr));
            }
        cursor = m.request("screen")["cursor"].dump();
        m.ok("key r");
    });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(diffs.empty()) << diffs.size() << " cells differ, the first: " << diffs[0];
    EXPECT_EQ(cursor, "[54,16]") << "the cursor stands just after Reject's face";
}

INSTANTIATE_TEST_SUITE_P(Mouse, InstallScreen, ::testing::Values("on", "off"));

// The focus after a run of keys: the markers beside the field and the two faces.
struct FocusCase {
    const char* name;
    std::vector<std::string> keys;
    bool markers;
    const char* accept; // the face on columns 25-34 of row 17
    const char* reject; // the face on columns 45-54
};

NAMED_CASE_PRINTER(FocusCase, name)

class InstallFocus : public ::testing::TestWithParam<FocusCase> {};

TEST_P(InstallFocus, MarkersAndFaces) {
    const FocusCase& c = GetParam();
    InstallerRun run;
    std::string row17;
    Cell left, right;
    const auto r = run.run([&](Monitor& m) {
        ASSERT_TRUE(m.wait_text("Reject"));
        for (const auto& k : c.keys)
            ASSERT_TRUE(m.ok("key " + k));
        // A directory entry after the keys changes no focus and shows when everything before
        // it has been read.
        ASSERT_TRUE(m.ok("type z"));
        ASSERT_TRUE(m.ok("key Enter"));
        ASSERT_TRUE(m.wait_text("z\u2591\u2591"));
        row17 = m.lines()[16];
        left = m.cell(1, 12);
        right = m.cell(78, 12);
        m.ok("key r");
    });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(row17, std::string(23, ' ') + "\u2584" + c.accept + std::string(9, ' ') + "\u2584" +
                         c.reject + std::string(26, ' '));
    // The markers' cells are written light red on blue by every focus change; before the
    // first they are the box's blanks.
    bool moved = false;
    for (const auto& k : c.keys)
        moved |= k == "Tab" || k == "BackTab";
    const int attr = moved ? 0x1C : 0x1E;
    EXPECT_EQ(left, (Cell{c.markers ? '>' : ' ', attr}));
    EXPECT_EQ(right, (Cell{c.markers ? '<' : ' ', attr}));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InstallFocus,
    ::testing::Values(
        FocusCase{"start", {}, false, "> Accept <", "  Reject  "},
        FocusCase{"tab", {"Tab"}, false, "  Accept  ", "> Reject <"},
        FocusCase{"tab_tab", {"Tab", "Tab"}, true, "  Accept  ", "  Reject  "},
        FocusCase{"tab_round_trip", {"Tab", "Tab", "Tab"}, false, "> Accept <", "  Reject  "},
        FocusCase{"backtab", {"BackTab"}, true, "  Accept  ", "  Reject  "},
        FocusCase{"backtab_backtab", {"BackTab", "BackTab"}, false, "  Accept  ", "> Reject <"},
        FocusCase{"backtab_round_trip",
                  {"BackTab", "BackTab", "BackTab"},
                  false,
                  "> Accept <",
                  "  Reject  "},
        FocusCase{"tab_then_backtab", {"Tab", "BackTab"}, false, "> Accept <", "  Reject  "},
        // Extended keys other than Shift-Tab are read and dropped: neither the focus nor the
        // field changes.
        FocusCase{"extended_keys_ignored",
                  {"Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn", "Ins", "Del", "F1",
                   "F10", "F12", "A-x"},
                  false,
                  "> Accept <",
                  "  Reject  "}),
    testing_support::CaseName());

} // namespace
