// The three displays draw one screen: with the CRT controller's start address moved (a
// program scrolling or flipping pages through it), the screendump, the window's frame and
// the terminal's cells all show the memory from the start address on, and agree with each
// other, in text and in mode 13h.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/board/fonts.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/frontends/screen_render.h"
#include "platform/frontends/term_screen.h"
#include "platform/frontends/window_frame.h"
#include "support/fresh_machine.h"

namespace {

class ScreenRender : public ::testing::Test {
protected:
    void SetUp() override { m = vpc::make_machine(testing_support::test_config(dir.path())); }

    void set_mode(uint8_t mode) {
        vpc::Regs r;
        r.ax = mode;
        m->int86(0x10, r);
    }
    // As a program moves it: CRTC registers 0Ch (high) and 0Dh (low) at 3D4h/3D5h.
    void set_start(unsigned start) {
        m->ports.write(0x3D4, 0x0C);
        m->ports.write(0x3D5, static_cast<uint8_t>(start >> 8));
        m->ports.write(0x3D4, 0x0D);
        m->ports.write(0x3D5, static_cast<uint8_t>(start));
    }
    // What the screendump shows at (x, y), as 0xRRGGBB.
    uint32_t dumped(unsigned x, unsigned y) const {
        const uint8_t* p = &dump[(static_cast<size_t>(y) * dump_w + x) * 3];
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    // The three displays' pictures of the screen as it is now.
    void draw_all() {
        vpc::render_screendump(m->video->screen(), dump, dump_w, dump_h);
        vpc::render_window_frame(m->video->screen(), window);
        term =
            std::make_unique<vpc::TermScreen>(vpc::TermColours::Truecolour, &m->video->rom_fonts());
        term->resize(80, 25);
        std::string out;
        term->draw(m->video->screen(), "", out);
    }
    // A DAC register as 0xRRGGBB, from the palette the mode set loaded.
    uint32_t dac(unsigned n) const {
        uint8_t e[3];
        m->video->dac(n, e);
        auto c8 = [](uint8_t v) { return uint32_t((v << 2) | (v >> 4)); };
        return (c8(e[0]) << 16) | (c8(e[1]) << 8) | c8(e[2]);
    }

    testing_support::TempDir dir;
    std::unique_ptr<vpc::Machine> m;
    std::vector<uint8_t> dump;
    unsigned dump_w = 0, dump_h = 0;
    vpc::WindowFrame window;
    std::unique_ptr<vpc::TermScreen> term;
};

// Text memory word `w` holds a character and colours of its own, so that every start
// address shows a screen unlike the others.
uint8_t text_char(unsigned w) {
    return static_cast<uint8_t>('A' + (w / 7) % 26);
}
uint8_t text_attr(unsigned w) {
    return static_cast<uint8_t>(((w % 7 + 1) << 4) | ((w / 3) % 15 + 1));
}

class ScreenRenderText : public ScreenRender, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ScreenRenderText, EveryDisplayShowsTheTextFromTheStartAddress) {
    const unsigned start = GetParam();
    for (unsigned w = 0; w < 0x4000; ++w) {
        m->mem.write8(0xB8000 + 2 * w, text_char(w));
        m->mem.write8(0xB8000 + 2 * w + 1, text_attr(w));
    }
    set_start(start);
    draw_all();
    ASSERT_EQ(dump_w, 640u);
    ASSERT_EQ(dump_h, 400u);
    ASSERT_TRUE(window.text);
    ASSERT_EQ(window.w, 720u);
    ASSERT_EQ(window.h, 400u);
    const vpc::Fonts& rom = m->video->rom_fonts();
    for (unsigned r = 0; r < 25; ++r)
        for (unsigned c = 0; c < 80; ++c) {
            const unsigned w = start + r * 80 + c;
            const uint8_t ch = text_char(w);
            const vpc::TermCell cell = term->cell(c, r);
            ASSERT_EQ(cell.ch, static_cast<char32_t>(ch)) << "terminal, cell " << c << "," << r;
            // The glyph's dots: the same colours in the screendump and the window, the
            // foreground where the ROM glyph is lit and the background elsewhere, as the
            // terminal's cell has them.
            for (unsigned j = 0; j < 16; ++j)
                for (unsigned i = 0; i < 8; ++i) {
                    const uint32_t shown = dumped(c * 8 + i, r * 16 + j);
                    ASSERT_EQ(window.px[(r * 16 + j) * 720 + c * 9 + i], shown)
                        << "window against screendump, cell " << c << "," << r;
                    const bool lit = rom.glyph(16, ch)[j] & (0x80 >> i);
                    ASSERT_EQ(lit ? cell.fg : cell.bg, shown)
                        << "terminal against screendump, cell " << c << "," << r;
                }
        }
}

// A row down, half a row (a start address a program can set and the BIOS never does), the
// second page.
INSTANTIATE_TEST_SUITE_P(Starts, ScreenRenderText, ::testing::Values(0u, 80u, 40u, 0x800u));

// Mode 13h in three bands of frame lines: 0-49, 50-149 and the rest of display memory.
uint8_t band_colour(unsigned offset) {
    const unsigned line = offset / 320;
    return line < 50 ? 40 : line < 150 ? 44 : 52; // three unlike colours of the default palette
}

struct GraphicsCase {
    const char* name;
    unsigned start;      // in dwords: 80 a line
    uint8_t top, middle; // the colours of the shown lines 0-8 and 100-108
};

class ScreenRenderGraphics : public ScreenRender,
                             public ::testing::WithParamInterface<GraphicsCase> {};

TEST_P(ScreenRenderGraphics, EveryDisplayShowsThePixelsFromTheStartAddress) {
    const GraphicsCase& g = GetParam();
    set_mode(0x13);
    for (unsigned a = 0; a < 0x10000; ++a)
        m->mem.write8(0xA0000 + a, band_colour(a));
    set_start(g.start);
    draw_all();
    ASSERT_EQ(dump_w, 320u);
    ASSERT_EQ(dump_h, 200u);
    ASSERT_FALSE(window.text);
    ASSERT_EQ(window.w, 320u);
    ASSERT_EQ(window.h, 200u);
    for (unsigned y = 0; y < 200; ++y)
        for (unsigned x = 0; x < 320; ++x) {
            const uint32_t want = dac(band_colour((g.start * 4 + y * 320 + x) & 0xFFFF));
            ASSERT_EQ(dumped(x, y), want) << "screendump at " << x << "," << y;
            ASSERT_EQ(window.px[y * 320 + x], want) << "window at " << x << "," << y;
        }
    // The terminal's half blocks average the pixels under them: within a band, its colour.
    ASSERT_TRUE(term->graphics());
    const unsigned left = static_cast<unsigned>(term->origin_col());
    const unsigned top = static_cast<unsigned>(term->origin_row());
    const unsigned middle = top + term->shown_rows() / 2;
    for (unsigned c = left; c < left + term->shown_cols(); ++c) {
        EXPECT_EQ(term->cell(c, top).fg, dac(g.top)) << "terminal, top row, column " << c;
        EXPECT_EQ(term->cell(c, top).bg, dac(g.top)) << "terminal, top row, column " << c;
        EXPECT_EQ(term->cell(c, middle).fg, dac(g.middle)) << "terminal, middle, column " << c;
        EXPECT_EQ(term->cell(c, middle).bg, dac(g.middle)) << "terminal, middle, column " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, ScreenRenderGraphics,
                         ::testing::Values(GraphicsCase{"at_the_frame", 0, 40, 44},
                                           GraphicsCase{"sixty_lines_down", 60 * 80, 44, 52},
                                           // 260 lines down wraps past the end of display memory.
                                           GraphicsCase{"past_the_end", 160 * 80, 52, 44}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace

namespace {

// The screenshot people get: the screen at the 4:3 shape a monitor gives it. In mode 13h
// each pixel is two wide and the 200 rows spread over 480; a row of one colour in bands of
// three keeps each band's colour where the output row lies wholly inside it, and a row that
// straddles two bands is their mix. Text is 720 x 540, its 400 rows spread the same way.
TEST_F(ScreenRender, ScreenshotHasTheShapeOfTheScreen) {
    set_mode(0x13);
    for (unsigned y = 0; y < 200; ++y)
        for (unsigned x = 0; x < 320; ++x)
            m->mem.write8(0xA0000 + y * 320 + x, static_cast<uint8_t>(y / 3 % 2 ? 15 : 1));
    vpc::ScreenPicture shot;
    vpc::render_shown(m->video->screen(), shot);
    ASSERT_EQ(shot.w, 640u);
    ASSERT_EQ(shot.h, 480u);
    const uint32_t white = dac(15), blue = dac(1);
    unsigned pure = 0, mixed = 0;
    for (unsigned y = 0; y < 480; ++y) {
        // Source rows [y * 200 / 480, (y + 1) * 200 / 480) in exact fractions.
        const unsigned first = y * 200 / 480, last = ((y + 1) * 200 - 1) / 480;
        const bool one_band = first / 3 == last / 3;
        const uint32_t want = first / 3 % 2 ? white : blue;
        for (unsigned x = 0; x < 640; ++x) {
            const uint32_t got = shot.px[y * 640 + x];
            if (one_band) {
                ASSERT_EQ(got, want) << x << "," << y;
            } else {
                ASSERT_NE(got, white) << x << "," << y;
                ASSERT_NE(got, blue) << x << "," << y;
            }
        }
        one_band ? ++pure : ++mixed;
    }
    EXPECT_GT(pure, 300u);
    EXPECT_GT(mixed, 0u);

    set_mode(0x03);
    vpc::render_shown(m->video->screen(), shot);
    EXPECT_EQ(shot.w, 720u);
    EXPECT_EQ(shot.h, 540u);
    const std::string png = dir.path() + "/shot.png";
    std::string error;
    EXPECT_TRUE(vpc::write_screenshot(m->video->screen(), png, error)) << error;
    EXPECT_FALSE(
        vpc::write_screenshot(m->video->screen(), dir.path() + "/no/such/shot.png", error));
    EXPECT_NE(error, "");
}

} // namespace
