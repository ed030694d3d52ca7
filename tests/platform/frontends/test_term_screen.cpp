// The terminal display's picture on a fresh machine: what it sends for a screen, that a
// second frame of the same screen sends nothing, that a changed cell sends that cell alone,
// the three colour tiers, and redefined glyphs shown as the ROM character they look like.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/board/video_chip.h"
#include "platform/chips/vga.h"
#include "platform/frontends/screen_render.h"
#include "platform/frontends/term_screen.h"
#include "support/fresh_machine.h"
#include "support/named_case.h"

using vpc::TermColours;
using vpc::TermScreen;

namespace {

class TermScreenTest : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    std::unique_ptr<vpc::Machine> m;
    void SetUp() override { m = vpc::make_machine(testing_support::test_config(dir.path())); }
    void put(unsigned col, unsigned row, uint8_t ch, uint8_t attr) {
        const uint32_t a = 0xB8000 + 2 * (row * 80 + col);
        m->mem.write8(a, ch);
        m->mem.write8(a + 1, attr);
    }
    std::string frame(TermScreen& s) {
        std::string out;
        s.draw(*m->video, "", out);
        return out;
    }
};

TEST_F(TermScreenTest, UnchangedScreenSendsNothingAndOneCellSendsThatCell) {
    TermScreen s(TermColours::Truecolour, &m->video->rom_fonts());
    s.resize(80, 25);
    put(0, 0, 'H', 0x1E);
    const std::string first = frame(s);
    EXPECT_NE(first.find("\x1b[0;38;2;255;255;85;48;2;0;0;170mH"), std::string::npos);
    EXPECT_EQ(frame(s), "");
    put(5, 3, 'Z', 0x1E);
    const std::string third = frame(s);
    // The cursor jumps to row 4, column 6 and the one cell is written in its colours.
    EXPECT_NE(third.find("\x1b[4;6H\x1b[0;38;2;255;255;85;48;2;0;0;170mZ"), std::string::npos)
        << third;
    size_t printable = 0;
    bool in_escape = false;
    for (char c : third) {
        if (c == '\x1b')
            in_escape = true;
        else if (in_escape && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            in_escape = false;
        else if (!in_escape)
            ++printable;
    }
    EXPECT_EQ(printable, 1u) << third;
}

TEST_F(TermScreenTest, SgrOnlyWhenTheColoursChange) {
    TermScreen s(TermColours::Truecolour, &m->video->rom_fonts());
    s.resize(80, 25);
    frame(s);
    for (unsigned c = 0; c < 10; ++c)
        put(c, 2, static_cast<uint8_t>('a' + c), 0x4F);
    const std::string out = frame(s);
    EXPECT_NE(out.find("m"
                       "abcdefghij"),
              std::string::npos)
        << out;
    size_t sgr = 0;
    for (size_t p = out.find("\x1b[0;"); p != std::string::npos; p = out.find("\x1b[0;", p + 1))
        ++sgr;
    EXPECT_EQ(sgr, 1u) << out;
}

struct TierCase {
    const char* name;
    TermColours mode;
    uint32_t rgb;
    bool fg;
    const char* sgr;
};
NAMED_CASE_PRINTER(TierCase, name)
class ColourTiers : public ::testing::TestWithParam<TierCase> {};

TEST_P(ColourTiers, NearestInEachTier) {
    std::string out;
    vpc::append_sgr_colour(out, GetParam().fg, GetParam().rgb, GetParam().mode);
    EXPECT_EQ(out, GetParam().sgr);
}

INSTANTIATE_TEST_SUITE_P(
    Tiers, ColourTiers,
    ::testing::Values(
        TierCase{"true_yellow", TermColours::Truecolour, 0xFFFF55, true, ";38;2;255;255;85"},
        TierCase{"true_blue_back", TermColours::Truecolour, 0x0000AA, false, ";48;2;0;0;170"},
        TierCase{"xterm_yellow", TermColours::Xterm256, 0xFFFF55, true, ";38;5;227"},
        TierCase{"xterm_grey", TermColours::Xterm256, 0x808080, true, ";38;5;244"},
        TierCase{"xterm_black_back", TermColours::Xterm256, 0x000000, false, ";48;5;16"},
        TierCase{"ansi_bright_yellow", TermColours::Ansi16, 0xFFFF55, true, ";93"},
        TierCase{"ansi_blue_back", TermColours::Ansi16, 0x0000AA, false, ";44"},
        TierCase{"ansi_brown_is_yellow", TermColours::Ansi16, 0xAA5500, true, ";33"},
        TierCase{"ansi_near_red", TermColours::Ansi16, 0xB01010, true, ";31"}),
    testing_support::CaseName());

// A glyph redefined in plane 2 shows as the ROM character it now looks like, not as the
// character whose code it took.
TEST_F(TermScreenTest, RedefinedGlyphShowsAsTheRomCharacterItCopies) {
    TermScreen s(TermColours::Truecolour, &m->video->rom_fonts());
    s.resize(80, 25);
    const unsigned h = m->video->char_height();
    const uint8_t* arrow = m->video->rom_fonts().glyph(h, 0x18); // an up arrow
    uint8_t* font = vpc::VideoChip::of(*m->video).plane(2);
    for (unsigned j = 0; j < h; ++j)
        font[0xC5 * 32 + j] = arrow[j]; // over the box-drawing cross
    put(0, 0, 0xC5, 0x07);
    put(1, 0, 0xC4, 0x07);
    const std::string out = frame(s);
    EXPECT_NE(out.find("\u2191\u2500"), std::string::npos) << out; // arrow, then the ROM line
    EXPECT_EQ(out.find("\u253C"), std::string::npos) << out;
}

// A redefined glyph close to a character (within an eighth of its pixels) shows as that
// character; one far from every character shows as the block of quarter cells nearest it.
TEST_F(TermScreenTest, RedefinedGlyphFarFromEveryCharacterShowsAsQuarterBlocks) {
    const unsigned h = m->video->char_height();
    const uint8_t* a = m->video->rom_fonts().glyph(h, 'A');
    struct Case {
        const char* what;
        std::vector<uint8_t> top, bottom; // lines of the upper and lower half, repeated
        char32_t want;
    };
    const Case cases[] = {
        {"top left quarter", {0xF0}, {0x00}, U'\u2598'},
        {"top left and bottom right", {0xF0}, {0x0F}, U'\u259A'},
        {"three quarters, ragged", {0xFF, 0xF7}, {0x0F, 0x1F}, U'\u259C'},
        {"a sparse speckle", {0x81, 0x00}, {0x00, 0x00}, U' '},
    };
    for (const Case& c : cases) {
        TermScreen s(TermColours::Truecolour, &m->video->rom_fonts());
        s.resize(80, 25);
        uint8_t* font = vpc::VideoChip::of(*m->video).plane(2);
        for (unsigned j = 0; j < h; ++j) {
            const auto& half = j < h / 2 ? c.top : c.bottom;
            font[0xD0 * 32 + j] = half[j % half.size()];
            font[0xD1 * 32 + j] = a[j] ^ (j == 3 ? 0x81 : j == 9 ? 0x10 : 0); // 'A', 3 pixels off
        }
        put(0, 0, 0xD0, 0x07);
        put(1, 0, 0xD1, 0x07);
        frame(s);
        EXPECT_EQ(s.cell(0, 0).ch, c.want) << c.what;
        EXPECT_EQ(s.cell(1, 0).ch, U'A') << c.what;
    }
}

// A frame after a change looks only at the rows the adapter says changed: whatever the
// change and however it reached the screen, the terminal then shows what a whole frame of
// the same screen shows.
struct ChangeCase {
    const char* name;
    std::function<void(vpc::Machine&)> change;
};
NAMED_CASE_PRINTER(ChangeCase, name)
class RowsOnlyFrame : public TermScreenTest, public ::testing::WithParamInterface<ChangeCase> {};

void int10(vpc::Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    vpc::Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    m.video->int10(r);
}
void out(vpc::Machine& m, uint16_t port, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        m.ports.write(port, b);
}
// Indexed registers (sequencer at 3C4h, graphics controller at 3CEh): index, then value.
void out_indexed(vpc::Machine& m,
                 std::initializer_list<std::tuple<uint16_t, uint8_t, uint8_t>> writes) {
    for (auto [port, index, value] : writes)
        out(m, port, {index}), out(m, port + 1, {value});
}

TEST_P(RowsOnlyFrame, ShowsWhatAWholeFrameShows) {
    // Every row different, in colours of the first palette entries, and page 1 different
    // again.
    for (unsigned r = 0; r < 25; ++r)
        for (unsigned c = 0; c < 80; ++c) {
            put(c, r, static_cast<uint8_t>('A' + (r + c) % 26), static_cast<uint8_t>(0x1E + r % 3));
            const uint32_t a = 0xB9000 + 2 * (r * 80 + c);
            m->mem.write8(a, static_cast<uint8_t>('a' + (r * 3 + c) % 26));
            m->mem.write8(a + 1, 0x2F);
        }
    TermScreen s(TermColours::Truecolour, &m->video->rom_fonts());
    s.resize(80, 26);
    frame(s);
    std::vector<vpc::TermCell> before;
    for (unsigned r = 0; r < 26; ++r)
        for (unsigned c = 0; c < 80; ++c)
            before.push_back(s.cell(c, r));

    GetParam().change(*m);
    frame(s);
    TermScreen whole(TermColours::Truecolour, &m->video->rom_fonts());
    whole.resize(80, 26);
    frame(whole);
    unsigned changed = 0, wrong = 0;
    for (unsigned r = 0; r < 26; ++r)
        for (unsigned c = 0; c < 80; ++c) {
            changed += whole.cell(c, r) != before[r * 80 + c];
            if (s.cell(c, r) != whole.cell(c, r) && wrong++ == 0)
                ADD_FAILURE() << "first wrong cell: column " << c << ", row " << r;
        }
    EXPECT_GT(changed, 0u) << "the change changed nothing on the screen";
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RowsOnlyFrame,
    ::testing::Values(ChangeCase{"direct_write",
                                 [](vpc::Machine& m) {
                                     m.mem.write8(0xB8000 + 2 * (12 * 80 + 40), '#');
                                     m.mem.write8(0xB8000 + 2 * (12 * 80 + 40) + 1, 0x4F);
                                 }},
                      ChangeCase{"bios_write_chars",
                                 [](vpc::Machine& m) {
                                     int10(m, 0x0200, 0, 0, 0x0A05); // cursor to row 10, column 5
                                     int10(m, 0x092A, 0x004F, 5);    // five stars
                                 }},
                      ChangeCase{"teletype_scroll_at_bottom",
                                 [](vpc::Machine& m) {
                                     int10(m, 0x0200, 0, 0, 0x1800);
                                     m.video->teletype('\n');
                                 }},
                      ChangeCase{"bios_scroll_window",
                                 [](vpc::Machine& m) { int10(m, 0x0602, 0x1F00, 0x030A, 0x0832); }},
                      ChangeCase{"mode_set", [](vpc::Machine& m) { int10(m, 0x0003); }},
                      ChangeCase{"dac_through_ports",
                                 [](vpc::Machine& m) {
                                     out(m, 0x3C8, {1});
                                     out(m, 0x3C9, {63, 0, 0});
                                 }},
                      ChangeCase{"palette_register_bios",
                                 [](vpc::Machine& m) { int10(m, 0x1000, 0x0401); }},
                      ChangeCase{"start_address_through_ports",
                                 [](vpc::Machine& m) {
                                     out(m, 0x3D4, {0x0C});
                                     out(m, 0x3D5, {0x08});
                                 }},
                      ChangeCase{"page_select_bios", [](vpc::Machine& m) { int10(m, 0x0501); }},
                      ChangeCase{"glyph_through_the_font_plane",
                                 [](vpc::Machine& m) {
                                     // Plane 2 at A0000h, as a program opens it to load a font; 'A'
                                     // becomes the up arrow; then text again.
                                     const uint8_t* arrow = m.video->rom_fonts().glyph(16, 0x18);
                                     out_indexed(m, {{0x3C4, 2, 4},
                                                     {0x3C4, 4, 7},
                                                     {0x3CE, 4, 2},
                                                     {0x3CE, 5, 0},
                                                     {0x3CE, 6, 4}});
                                     for (unsigned j = 0; j < 16; ++j)
                                         m.mem.write8(0xA0000 + 'A' * 32 + j, arrow[j]);
                                     out_indexed(m, {{0x3C4, 2, 3},
                                                     {0x3C4, 4, 3},
                                                     {0x3CE, 4, 0},
                                                     {0x3CE, 5, 0x10},
                                                     {0x3CE, 6, 0x0E}});
                                 }}),
    testing_support::CaseName());

// A smaller terminal than the PC's screen gets a notice on its bottom row.
TEST_F(TermScreenTest, SmallTerminalGetsANotice) {
    TermScreen s(TermColours::Truecolour, &m->video->rom_fonts());
    s.resize(60, 20);
    const std::string out = frame(s);
    EXPECT_NE(out.find("terminal 60x20, the PC needs 80x25: enlarge it"), std::string::npos) << out;
}

// A larger terminal shows the screen centred.
TEST_F(TermScreenTest, LargeTerminalCentresTheScreen) {
    TermScreen s(TermColours::Truecolour, &m->video->rom_fonts());
    s.resize(100, 31);
    put(0, 0, 'Q', 0x07);
    const std::string out = frame(s);
    EXPECT_EQ(s.origin_col(), 10);
    EXPECT_EQ(s.origin_row(), 3);
    EXPECT_NE(out.find("\x1b[4;1H          Q "), std::string::npos) << out;
}

} // namespace
