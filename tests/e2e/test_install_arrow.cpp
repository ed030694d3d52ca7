// The installer's arrow pointer from a shell, headless, through the monitor, on the VGA: the
// pointer given an exact pixel shows the arrow with its tip on that pixel in the screendump,
// and wherever it goes the text it leaves comes back exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer_run.h"
#include "screen_png.h"

using e2e::Cell;
using e2e::InstallerRun;
using e2e::Monitor;

namespace {

constexpr int kCols = 80, kRows = 25, kPoints = 16;

// The arrow from its tip: F the cell's foreground, B its background, - the glyph's own.
constexpr const char* kArrow[16] = {
    "BB--------", "BFB-------", "BFFB------", "BFFFB-----", "BFFFFB----", "BFFFFFB---",
    "BFFFFFFB--", "BFFFFFFFB-", "BFFFFFFFFB", "BFFFFFFFB-", "BFFFFFB---", "BFB-BFFB--",
    "-B--BFFB--", "-----BFFB-", "-----BFFB-", "------BB--",
};

// The video BIOS's text palette: the DAC register each of the 16 text colours shows.
constexpr int kTextPalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                  0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

using e2e::read_png;
using e2e::Rgb;

using Cells = std::vector<Cell>; // row after row

Cells snapshot(Monitor& m) {
    Cells c;
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < kCols; ++col)
            c.push_back(m.cell(col, row));
    return c;
}

bool in_block(int col, int row, int bcol, int brow) {
    return col >= bcol && col < bcol + 3 && row >= brow && row < brow + 3;
}

// The pointer on pixel (x, y): the arrow's block from its cell shows the borrowed codes in
// the colours the cells had, and every other cell is as it was before the pointer came.
void expect_pointer_at(Monitor& m, const Cells& text, int x, int y) {
    ASSERT_TRUE(m.ok("mouse " + std::to_string(x) + " " + std::to_string(y))) << x << "," << y;
    const int bcol = x / 8, brow = y / kPoints;
    const Cells now = snapshot(m);
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < kCols; ++col) {
            const Cell& was = text[static_cast<size_t>(row * kCols + col)];
            const Cell& got = now[static_cast<size_t>(row * kCols + col)];
            Cell want = was;
            if (in_block(col, row, bcol, brow)) want.ch = 0xD0 + 3 * (row - brow) + (col - bcol);
            ASSERT_EQ(got, want) << "cell " << col << "," << row << " with the pointer at " << x
                                 << "," << y;
        }
}

TEST(InstallArrow, PointerOnItsPixelAndTheTextBackWhenItLeaves) {
    InstallerRun run;
    run.opt.env.emplace_back("PC_VIDEO", "vga");
    const std::string before_png = run.dir.path() + "/before.png";
    const std::string after_png = run.dir.path() + "/after.png";
    Cells text;
    std::vector<Rgb> colour(16);
    const auto r = run.run([&](Monitor& m) {
        ASSERT_TRUE(m.wait_text("Reject"));
        // The screen is drawn with the pointer hidden; the show after it draws the arrow on
        // the top left cell, where the library put the pointer.
        for (int i = 0; i < 500 && m.cell(0, 0).ch != 0xD0; ++i)
            ;
        ASSERT_EQ(m.cell(0, 0).ch, 0xD0);
        text = snapshot(m);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                text[static_cast<size_t>(row * kCols + col)].ch = ' '; // blanks under the arrow
        for (int c = 0; c < 16; ++c) {
            const auto d = m.request("dac " + std::to_string(kTextPalette[c]))["dac"];
            auto expand = [&](int k) {
                const int v = d[static_cast<size_t>(k)].get<int>();
                return static_cast<uint8_t>((v << 2) | (v >> 4));
            };
            colour[static_cast<size_t>(c)] = {expand(0), expand(1), expand(2)};
        }

        // Over blanks, the box, the title, the field, a button and its shadow, the edges.
        const int path[][2] = {{203, 37},  {5, 93},    {163, 101}, {100, 200}, {24 * 8 + 7, 270},
                               {300, 290}, {639, 399}, {636, 398}, {634, 120}, {4, 392}};
        for (const auto& p : path) {
            expect_pointer_at(m, text, p[0], p[1]);
            if (::testing::Test::HasFatalFailure()) return;
        }

        // The arrow's pixels over the title: the screendump with the pointer far away, then
        // with its tip on pixel (163, 101).
        expect_pointer_at(m, text, 600, 380);
        ASSERT_TRUE(m.ok("screendump \"" + before_png + "\""));
        expect_pointer_at(m, text, 163, 101);
        ASSERT_TRUE(m.ok("screendump \"" + after_png + "\""));
        m.ok("key r");
    });
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_FALSE(text.empty());

    std::vector<Rgb> before, after;
    unsigned w = 0, h = 0, w2 = 0, h2 = 0;
    ASSERT_TRUE(read_png(before_png, before, w, h));
    ASSERT_TRUE(read_png(after_png, after, w2, h2));
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 400u);
    ASSERT_EQ(w2, w);
    ASSERT_EQ(h2, h);
    unsigned forced = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const size_t i = static_cast<size_t>(y) * 640 + static_cast<size_t>(x);
            if (in_block(x / 8, y / kPoints, 600 / 8, 380 / kPoints)) continue; // erased there
            const int ax = x - 163, ay = y - 101;
            const char a = ax >= 0 && ax < 10 && ay >= 0 && ay < 16 ? kArrow[ay][ax] : '-';
            const int attr = text[static_cast<size_t>((y / kPoints) * kCols + x / 8)].attr;
            Rgb want = before[i];
            if (a == 'F') want = colour[static_cast<size_t>(attr & 0x0F)];
            if (a == 'B') want = colour[static_cast<size_t>((attr >> 4) & 0x07)];
            forced += a != '-';
            ASSERT_EQ(after[i], want) << "pixel " << x << "," << y << " (arrow '" << a << "')";
        }
    EXPECT_EQ(forced, 92u) << "every F and B of the arrow lies on the screen";
}

} // namespace
