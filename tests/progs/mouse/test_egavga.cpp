// The arrow pointer of EGA and VGA text screens on a fresh board: the arrow's pixels on the
// screen and in the borrowed glyphs for the pointer on exact pixels (the placement example,
// shifts 0 and 7, 8-line characters, the screen's right and bottom edges), the borrowed
// codes in the block, the order of the controller writes with the interrupt flag, the three
// consistency messages on the console, the adapter test on every adapter, and the pointer
// moving over text that comes back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/machine.h"
#include "platform/board/mouse_driver.h"
#include "platform/board/video.h"
#include "platform/board/video_chip.h"
#include "platform/chips/vga.h"
#include "platform/frontends/screen_render.h"
#include "platform/frontends/term_screen.h"
#include "platform/pc.h"
#include "progs/mouse/egavga.h"
#include "progs/mouse/mou_private.h"
#include "support/fresh_machine.h"
#include "support/named_case.h"

namespace mp = dos::mou_private;

namespace {

// The arrow as it is drawn, line by line from its tip, leftmost pixel first: F the cell's
// foreground, B its background, - the glyph's own pixel. Every pixel right of these is the
// glyph's own.
constexpr const char* kArrow[16] = {
    "BB--------", "BFB-------", "BFFB------", "BFFFB-----", "BFFFFB----", "BFFFFFB---",
    "BFFFFFFB--", "BFFFFFFFB-", "BFFFFFFFFB", "BFFFFFFFB-", "BFFFFFB---", "BFB-BFFB--",
    "-B--BFFB--", "-----BFFB-", "-----BFFB-", "------BB--",
};

// What the arrow does to the pixel (x, y) of the screen with its tip on (px, py): 'F', 'B'
// or '-'.
char arrow_at(int x, int y, int px, int py) {
    const int i = y - py, c = x - px;
    if (i < 0 || i >= 16 || c < 0 || c >= 10) return '-';
    return kArrow[i][c];
}

using Picture = std::vector<uint8_t>; // RGB, row after row

class Arrow : public ::testing::Test {
protected:
    void SetUp() override { boot(vpc::VideoKind::Vga); }

    void boot(vpc::VideoKind kind) {
        m.reset();
        auto cfg = testing_support::test_config(dir.path());
        cfg.video = kind;
        m = vpc::make_machine(cfg);
        mp::reset();
        mp::mcols = 80;
        mp::mrows = 25;
        mp::vseg = 0xB800;
    }

    // An 8-line font, 50 rows, as a program gets it from the video BIOS.
    void fifty_lines() {
        dos::REGS r{};
        r.x.ax = 0x1112;
        dos::int86(0x10, &r, &r);
        mp::mrows = 50;
    }

    // Text everywhere, in colours whose foreground and background differ, and none of the
    // borrowed codes: mixed characters, or one character everywhere (a full block shows
    // where the arrow forces the background, a blank where it forces the foreground).
    void fill_screen(const char* set = "#AMW@xo%/") {
        const size_t n = std::strlen(set);
        for (unsigned row = 0; row < mp::mrows; ++row)
            for (unsigned col = 0; col < 80; ++col) {
                const uint8_t ch = static_cast<uint8_t>(set[(col * 3 + row * 5) % n]);
                const uint8_t bg = static_cast<uint8_t>((col + row) % 8);
                const uint8_t fg = static_cast<uint8_t>(15 - bg);
                dos::poke(0xB800, static_cast<uint16_t>((row * 80 + col) * 2),
                          static_cast<uint16_t>(((bg << 4 | fg) << 8) | ch));
            }
    }

    // The pointer on pixel (px, py), as the event routine leaves it.
    void point(unsigned px, unsigned py) {
        const unsigned points = m->bda.byte(0x85);
        mp::mousepx = static_cast<dos::word>(px);
        mp::mousepy = static_cast<dos::word>(py);
        dos::mousex = static_cast<int16_t>(px / 8);
        dos::mousey = static_cast<int16_t>(py / points);
    }

    Picture picture(unsigned& w, unsigned& h) {
        Picture rgb;
        vpc::render_screendump(*m->video, rgb, w, h);
        return rgb;
    }

    // The 8-bit colour the screen shows for text colour `c`.
    std::vector<uint8_t> colour(unsigned c) {
        const vpc::Vga& g = vpc::VideoChip::of(*m->video);
        const uint8_t* e = g.dac(g.text_colour(c) & g.pel_mask());
        std::vector<uint8_t> v;
        for (unsigned k = 0; k < 3; ++k)
            v.push_back(static_cast<uint8_t>((e[k] << 2) | (e[k] >> 4)));
        return v;
    }

    std::vector<uint8_t> chars() {
        std::vector<uint8_t> v;
        for (unsigned a = 0; a < mp::mrows * 80u * 2; ++a)
            v.push_back(dos::peekb(0xB800, static_cast<uint16_t>(a)));
        return v;
    }

    testing_support::TempDir dir;
    std::unique_ptr<vpc::Machine> m;
};

struct Placement {
    std::string name;
    unsigned points; // 16: 25 rows; 8: 50 rows
    unsigned px, py;
    unsigned width, height; // of the block on the screen
};
NAMED_CASE_PRINTER(Placement, name)

class ArrowPlacement : public Arrow, public ::testing::WithParamInterface<Placement> {
protected:
    void check_placement(const Placement& c, const char* set);
};

// The screen after a draw is the screen before it with the arrow's pixels forced to the
// foreground and background of the cells they fall in; the borrowed glyphs are the glyphs of
// the saved characters with the arrow merged, all nine, shown or not; erasing gives every
// character back.
TEST_P(ArrowPlacement, PixelsOnTheScreenAndInTheBorrowedGlyphs) {
    for (const char* set : {"#AMW@xo%/", "\xDB", " "}) {
        SCOPED_TRACE(set[0] == ' ' ? "blanks" : set[0] == '#' ? "text" : "full blocks");
        boot(vpc::VideoKind::Vga);
        check_placement(GetParam(), set);
        if (HasFatalFailure()) return;
    }
}

void ArrowPlacement::check_placement(const Placement& c, const char* set) {
    if (c.points == 8) fifty_lines();
    ASSERT_EQ(m->bda.byte(0x85), c.points);
    fill_screen(set);
    point(c.px, c.py);
    const unsigned col = c.px / 8, row = c.py / c.points;
    unsigned w = 0, h = 0;
    const Picture before = picture(w, h);
    const std::vector<uint8_t> text = chars();
    std::vector<uint8_t> font(vpc::VideoChip::of(*m->video).plane(2),
                              vpc::VideoChip::of(*m->video).plane(2) + 256 * 32);

    mp::drawegavgacursor();

    // The block: borrowed codes where it is on the screen, attributes untouched, every other
    // cell as it was.
    const std::vector<uint8_t> shown = chars();
    for (unsigned y = 0; y < mp::mrows; ++y)
        for (unsigned x = 0; x < 80; ++x) {
            const unsigned a = (y * 80 + x) * 2;
            const bool in = x >= col && x < col + c.width && y >= row && y < row + c.height;
            const uint8_t want =
                in ? static_cast<uint8_t>(0xD0 + 3 * (y - row) + (x - col)) : text[a];
            ASSERT_EQ(shown[a], want) << "character of cell " << x << "," << y;
            ASSERT_EQ(shown[a + 1], text[a + 1]) << "attribute of cell " << x << "," << y;
        }
    EXPECT_EQ(mp::savedcur, 1);
    EXPECT_EQ(mp::lsavex, static_cast<int16_t>(col));
    EXPECT_EQ(mp::lsavey, static_cast<int16_t>(row));

    // The screen, pixel for pixel.
    unsigned w2 = 0, h2 = 0;
    const Picture after = picture(w2, h2);
    ASSERT_EQ(w2, w);
    ASSERT_EQ(h2, h);
    ASSERT_EQ(h, mp::mrows * c.points);
    unsigned forced = 0;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const char a = arrow_at(static_cast<int>(x), static_cast<int>(y),
                                    static_cast<int>(c.px), static_cast<int>(c.py));
            const uint8_t attr = text[((y / c.points) * 80 + x / 8) * 2 + 1];
            std::vector<uint8_t> want(&before[(y * w + x) * 3], &before[(y * w + x) * 3 + 3]);
            if (a == 'F') want = colour(attr & 0x0F);
            if (a == 'B') want = colour(attr >> 4);
            forced += a != '-';
            const std::vector<uint8_t> got(&after[(y * w + x) * 3], &after[(y * w + x) * 3 + 3]);
            ASSERT_EQ(got, want) << "pixel " << x << "," << y << " (arrow '" << a << "')";
        }
    EXPECT_GT(forced, 0u);

    // The nine glyphs in plane 2: the saved character's glyph with the arrow merged, block
    // pixel (8k + b, r * points + j) for column k, bit b from the left, row r, line j.
    const uint8_t* plane2 = vpc::VideoChip::of(*m->video).plane(2);
    const int shift = static_cast<int>(c.px % 8), first = static_cast<int>(c.py % c.points);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned code = 0xD0 + 3 * r + k;
            const uint8_t* orig = &font[mp::savechars[r][k] * 32u];
            for (unsigned j = 0; j < c.points; ++j) {
                uint8_t want = orig[j];
                for (unsigned b = 0; b < 8; ++b) {
                    const char a = arrow_at(static_cast<int>(8 * k + b),
                                            static_cast<int>(r * c.points + j), shift, first);
                    if (a == 'F') want = static_cast<uint8_t>(want | (0x80 >> b));
                    if (a == 'B') want = static_cast<uint8_t>(want & ~(0x80 >> b));
                }
                EXPECT_EQ(plane2[code * 32 + j], want)
                    << "glyph " << std::hex << code << std::dec << ", line " << j;
            }
        }
    // The saved characters are those of the block's cells on the screen.
    for (unsigned r = 0; r < c.height; ++r)
        for (unsigned k = 0; k < c.width; ++k)
            EXPECT_EQ(mp::savechars[r][k], text[((row + r) * 80 + col + k) * 2]);

    mp::plotegavgacursor(0);
    EXPECT_EQ(chars(), text) << "erasing puts every character back";
    EXPECT_EQ(mp::savedcur, 0);
    unsigned w3 = 0, h3 = 0;
    EXPECT_EQ(picture(w3, h3), before);
    std::string top;
    for (unsigned x = 0; x < 80; ++x)
        vpc::append_utf8(top, vpc::cp437_to_unicode(text[x * 2]));
    EXPECT_EQ(m->video->line_utf8(0), top) << "no message on the console";
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, ArrowPlacement,
    ::testing::Values(
        // Block at column 25, row 2; shift 3; lines 0-10 on scan lines 5-15 of block row 0,
        // lines 11-15 on 0-4 of block row 1; the tip on pixel 3 of column 25, scan line 5.
        Placement{"the placement example, 203, 37", 16, 203, 37, 3, 3},
        Placement{"shift 0, the whole arrow in block row 0", 16, 200, 32, 3, 3},
        Placement{"shift 7, line 8 reaching block column 2", 16, 207, 37, 3, 3},
        Placement{"8-line characters, scan line 7: block row 2", 8, 100, 63, 3, 3},
        Placement{"8-line characters, shift 0, scan line 0", 8, 16, 0, 3, 3},
        Placement{"the last column", 16, 636, 100, 1, 3},
        Placement{"the last but one column", 16, 629, 100, 2, 3},
        Placement{"the bottom row", 16, 300, 392, 3, 1},
        Placement{"the bottom row of 50", 8, 300, 399, 3, 1},
        Placement{"the last cell", 16, 639, 399, 1, 1}),
    testing_support::CaseName());

// A cell of the block that already shows a borrowed code is drawn over its current glyph,
// the one the last arrow left: every glyph is read before any is written.
TEST_F(Arrow, BorrowedCodeUnderTheArrowKeepsItsMergedGlyph) {
    fill_screen();
    point(100, 100);
    mp::drawegavgacursor();
    mp::plotegavgacursor(0);
    dos::poke(0xB800, static_cast<uint16_t>((10 * 80 + 30) * 2), 0x1FD4);
    point(29 * 8 + 3, 9 * 16 + 5); // block 29-31, 9-11: D4h at block row 1, column 1
    unsigned w = 0, h = 0;
    const Picture before = picture(w, h);
    mp::drawegavgacursor();
    EXPECT_EQ(mp::savechars[1][1], 0xD4);
    const Picture after = picture(w, h);
    for (unsigned y = 9 * 16; y < 12 * 16; ++y)
        for (unsigned x = 29 * 8; x < 32 * 8; ++x) {
            if (arrow_at(static_cast<int>(x), static_cast<int>(y), 29 * 8 + 3, 9 * 16 + 5) != '-')
                continue;
            for (unsigned k = 0; k < 3; ++k)
                ASSERT_EQ(after[(y * w + x) * 3 + k], before[(y * w + x) * 3 + k])
                    << "pixel " << x << "," << y;
        }
}

// The controllers are opened for reading plane 2 and given back to colour text in the order
// the card needs, each group with interrupts disabled and the flag put back after it; the
// map mask for the glyph writes is set with interrupts as they were.
TEST_F(Arrow, ControllerWritesInOrderWithTheInterruptFlag) {
    struct Write {
        uint16_t port;
        uint8_t value;
        bool iflag;
        bool operator==(const Write&) const = default;
    };
    for (const bool iflag : {true, false}) {
        std::vector<Write> writes;
        m->ports.trace = [&](uint16_t port, uint8_t value, bool is_write) {
            if (is_write && port >= 0x3C0 && port <= 0x3CF)
                writes.push_back({port, value, m->cpu.iflag});
        };
        m->cpu.iflag = iflag;
        point(203, 37);
        mp::savedcur = 0;
        mp::drawegavgacursor();
        m->ports.trace = nullptr;
        const bool off = false;
        const std::vector<Write> want = {
            {0x3C4, 0x04, off},   {0x3C5, 0x07, off},   {0x3CE, 0x04, off}, {0x3CF, 0x02, off},
            {0x3CE, 0x05, off},   {0x3CF, 0x00, off},   {0x3CE, 0x06, off}, {0x3CF, 0x04, off},
            {0x3C4, 0x02, iflag}, {0x3C5, 0x04, iflag}, {0x3C4, 0x02, off}, {0x3C5, 0x03, off},
            {0x3C4, 0x04, off},   {0x3C5, 0x03, off},   {0x3CE, 0x04, off}, {0x3CF, 0x00, off},
            {0x3CE, 0x05, off},   {0x3CF, 0x10, off},   {0x3CE, 0x06, off}, {0x3CF, 0x0E, off},
        };
        ASSERT_EQ(writes.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(writes[i], want[i])
                << "write " << i << " with the flag " << iflag << " at " << std::hex
                << writes[i].port << "=" << unsigned{writes[i].value};
        EXPECT_EQ(m->cpu.iflag, iflag) << "the flag as it was";
    }
}

// Save, show and restore in and out of order: what the console shows, and that each routine
// goes on after its message.
TEST_F(Arrow, OutOfOrderCallsPrintTheirMessageAndGoOn) {
    struct Case {
        const char* ops; // d draw, s save, h show, e erase, m move to another cell
        std::vector<std::string> console;
        int16_t savedcur;
    };
    const std::string erase = "Request to erase the cursor that wasn't saved!!";
    const std::string draw = "Request to draw cursor where we didn't save it!!!";
    const std::string save = "Request to save grid when is wasn't erased!!";
    const Case cases[] = {
        {"dede", {}, 0},   {"shsh", {save}, 1}, {"e", {erase}, 0},  {"dee", {erase}, 0},
        {"dd", {save}, 1}, {"smh", {draw}, 1},  {"dmd", {save}, 1}, {"ehs", {erase, draw}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        boot(vpc::VideoKind::Vga);
        // The console writes from row 5 on, clear of the block a first restore puts back at
        // its initial origin, cell 0, 0.
        dos::gotoxy(1, 6);
        point(60 * 8, 20 * 16);
        for (const char* op = c.ops; *op; ++op) {
            switch (*op) {
            case 'd':
                mp::drawegavgacursor();
                break;
            case 's':
                mp::plotegavgacursor(2);
                break;
            case 'h':
                mp::plotegavgacursor(1);
                break;
            case 'e':
                mp::plotegavgacursor(0);
                break;
            default:
                point(mp::mousepx + 8, mp::mousepy + 16);
                break;
            }
        }
        for (size_t i = 0; i < 4; ++i) {
            std::string line = m->video->line_utf8(static_cast<unsigned>(5 + i));
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            EXPECT_EQ(line, i < c.console.size() ? c.console[i] : "") << "console line " << i;
        }
        EXPECT_EQ(mp::savedcur, c.savedcur);
    }
}

// Show puts the borrowed codes where the pointer is even after a message; a restore after a
// move puts the characters back where they were saved.
TEST_F(Arrow, RestoreGoesToTheSavedBlock) {
    fill_screen();
    const std::vector<uint8_t> text = chars();
    point(10 * 8, 5 * 16);
    mp::plotegavgacursor(2);
    point(40 * 8, 12 * 16);
    mp::plotegavgacursor(0);
    EXPECT_EQ(chars(), text);
    mp::plotegavgacursor(2);
    mp::plotegavgacursor(1);
    EXPECT_EQ(dos::peekb(0xB800, (12 * 80 + 40) * 2), 0xD0);
    EXPECT_EQ(dos::peekb(0xB800, (14 * 80 + 42) * 2), 0xD8);
}

// The adapter test answers 1 on the EGA and the VGA, 0 on MCGA, CGA and MDA.
TEST_F(Arrow, AdapterTestOnEveryAdapter) {
    struct Case {
        vpc::VideoKind kind;
        dos::word want;
    };
    const Case cases[] = {{vpc::VideoKind::Vga, 1},
                          {vpc::VideoKind::Ega, 1},
                          {vpc::VideoKind::Mcga, 0},
                          {vpc::VideoKind::Cga, 0},
                          {vpc::VideoKind::Mda, 0}};
    for (const Case& c : cases) {
        boot(c.kind);
        EXPECT_EQ(mp::isegavga(), c.want) << vpc::video_kind_name(c.kind);
    }
}

// The pointer moved over the screen by the event routine, as the driver calls it: wherever
// it goes, the text it leaves shows again exactly, and hiding it gives the whole screen back.
TEST_F(Arrow, MovingPointerGivesTheTextBack) {
    fill_screen();
    dos::mouseinstalled = 0xFFFF;
    mp::egavga = 1;
    mp::points = 16;
    const std::vector<uint8_t> text = chars();
    unsigned w = 0, h = 0;
    const Picture before = picture(w, h);
    const unsigned path[][2] = {{0, 0},     {3, 1},     {203, 37},  {207, 45}, {639, 399},
                                {636, 398}, {320, 200}, {321, 215}, {8, 392}};
    for (const auto& p : path) {
        mp::mousehandler(1, 0, static_cast<uint16_t>(p[0]), static_cast<uint16_t>(p[1]));
        const unsigned col = p[0] / 8, row = p[1] / 16;
        const std::vector<uint8_t> now = chars();
        for (unsigned y = 0; y < 25; ++y)
            for (unsigned x = 0; x < 80; ++x) {
                const unsigned a = (y * 80 + x) * 2;
                if (x >= col && x < col + 3 && y >= row && y < row + 3) continue;
                ASSERT_EQ(now[a], text[a])
                    << "cell " << x << "," << y << " with the pointer at " << p[0] << "," << p[1];
            }
        EXPECT_EQ(mp::saved, 1);
    }
    dos::MOUHIDE();
    EXPECT_EQ(chars(), text);
    EXPECT_EQ(picture(w, h), before);
    EXPECT_EQ(mp::savedcur, 0);
}

// MOUINIT on every adapter with the resident driver: the arrow on EGA and VGA colour text
// screens outside DESQview, and then the driver counts single pixels, so the pointer given
// pixel (203, 37) is at (203, 37); elsewhere the attribute cursor and steps of 8.
TEST_F(Arrow, ChoiceOfTheArrowAndThePointersPixels) {
    struct Case {
        const char* name;
        vpc::VideoKind kind;
        bool desqview;
        uint8_t mode;
        dos::word egavga;
        uint16_t x, y; // the driver's position for pixel (203, 37)
    };
    const Case cases[] = {
        {"vga", vpc::VideoKind::Vga, false, 3, 1, 203, 37},
        {"ega", vpc::VideoKind::Ega, false, 3, 1, 203, 37},
        {"mcga", vpc::VideoKind::Mcga, false, 3, 0, 200, 32},
        {"cga", vpc::VideoKind::Cga, false, 3, 0, 200, 32},
        {"mda", vpc::VideoKind::Mda, false, 7, 0, 200, 32},
        {"vga in mode 7", vpc::VideoKind::Vga, false, 7, 0, 200, 32},
        {"vga under DESQview", vpc::VideoKind::Vga, true, 3, 0, 200, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.reset();
        auto cfg = testing_support::test_config(dir.path());
        cfg.video = c.kind;
        cfg.desqview = c.desqview;
        m = vpc::make_machine(cfg);
        mp::reset();
        dos::REGS r{};
        r.x.ax = c.mode;
        dos::int86(0x10, &r, &r);
        const uint16_t seg = c.mode == 7 ? 0xB000 : 0xB800;
        dos::poke(seg, 0, 0x0700 | 'T');

        dos::MOUINIT();
        ASSERT_EQ(dos::mouseinstalled, 0xFFFF);
        EXPECT_EQ(mp::egavga, c.egavga);
        EXPECT_EQ(m->bda.byte(0x49), c.mode) << "the mode byte is put back after the reset";
        m->mouse->move(203, 37);
        dos::inp(0x80); // a safe point: the mouse's interrupt calls the event routine
        EXPECT_EQ(mp::mousepx, c.x);
        EXPECT_EQ(mp::mousepy, c.y);
        const unsigned points = mp::points;
        EXPECT_EQ(dos::mousex, 25);
        EXPECT_EQ(dos::mousey, c.y / points);
        const uint16_t cell = static_cast<uint16_t>((dos::mousey * 80 + 25) * 2);
        if (c.egavga == 1) {
            EXPECT_EQ(dos::peekb(seg, cell), 0xD0) << "the arrow's block";
            EXPECT_EQ(dos::peekb(seg, cell + 1), 0x07);
        } else {
            EXPECT_EQ(dos::peekb(seg, cell), ' ');
            EXPECT_EQ(dos::peekb(seg, cell + 1), 0x70) << "the attribute cursor";
        }
        dos::MOUDEINIT();
        EXPECT_EQ(dos::peekb(seg, cell), ' ');
        EXPECT_EQ(dos::peekb(seg, cell + 1), 0x07);
        EXPECT_EQ(dos::peekb(seg, 0), 'T');
    }
}

// Drawing reads the same glyphs more than once (a block of blanks reads one glyph nine
// times); the machine must not take that for a program waiting and put it to sleep.
TEST_F(Arrow, DrawingIsNoWait) {
    point(203, 37);
    const uint64_t before = m->waits_seen();
    for (int i = 0; i < 4; ++i) {
        mp::drawegavgacursor();
        mp::plotegavgacursor(0);
    }
    EXPECT_EQ(m->waits_seen(), before);
}

// The terminal display shows the arrow's cells as the characters or blocks they now look
// like, never as the borrowed codes' box-drawing characters.
TEST_F(Arrow, TerminalShowsTheArrowNotTheBorrowedCodes) {
    for (const char* set : {" ", "\xB0"}) {
        boot(vpc::VideoKind::Vga);
        fill_screen(set);
        point(200, 32);
        mp::drawegavgacursor();
        vpc::TermScreen ts(vpc::TermColours::Truecolour, &m->video->rom_fonts());
        ts.resize(80, 25);
        std::string out;
        ts.draw(*m->video, "", out);
        for (unsigned r = 2; r < 5; ++r)
            for (unsigned c = 25; c < 28; ++c) {
                const char32_t ch = ts.cell(c, r).ch;
                EXPECT_FALSE(ch >= U'\u2550' && ch <= U'\u256C') << "cell " << c << "," << r;
            }
        const char32_t tip = ts.cell(25, 2).ch;
        EXPECT_TRUE(tip >= U'\u2580' && tip <= U'\u259F')
            << "the tip's cell: U+" << std::hex << static_cast<unsigned>(tip);
        EXPECT_NE(tip, vpc::cp437_to_unicode(static_cast<uint8_t>(set[0])));
    }
}

// Characters taller than 24 lines leave no room for three cell rows of glyphs: the arrow is
// then not drawn, and erasing puts back the block saved, unchanged.
TEST_F(Arrow, TallCharactersDrawNoArrow) {
    std::vector<uint8_t> tall(256 * 32, 0x18);
    dos::REGS r{};
    dos::SREGS sr{};
    r.x.ax = 0x1110; // a font of 32 lines from the program, made the screen's: 12 rows
    r.x.bx = 0x2000;
    r.x.cx = 256;
    r.x.dx = 0;
    sr.es_ptr = tall.data();
    dos::int86x(0x10, &r, &r, &sr);
    ASSERT_EQ(m->bda.byte(0x85), 32);
    mp::mrows = 12;
    fill_screen();
    const std::vector<uint8_t> text = chars();
    const std::vector<uint8_t> font(vpc::VideoChip::of(*m->video).plane(2),
                                    vpc::VideoChip::of(*m->video).plane(2) + 256 * 32);
    point(203, 37);
    mp::drawegavgacursor();
    EXPECT_EQ(chars(), text);
    mp::plotegavgacursor(0);
    EXPECT_EQ(chars(), text);
    EXPECT_EQ(mp::savedcur, 0);
    EXPECT_TRUE(std::equal(font.begin(), font.end(), vpc::VideoChip::of(*m->video).plane(2)));
}

} // namespace
