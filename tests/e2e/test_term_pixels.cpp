// Mode 13h pixel-exact in a terminal: which kind of image the display chooses from what the
// terminal answers (or PC_TERM_GRAPHICS), the images it writes decoded back into pixels and
// compared with the monitor's screendump, and a real terminal that shows sixel images (xterm
// as a VT340 under Xvfb) holding the picture on its screen, pixel for pixel.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "pty_terminal.h"
#include "support/named_case.h"
#include "term_images.h"
#include "tmux_session.h"
#include "x_server.h"
#include "xterm_session.h"

using e2e::DecodedImage;
using e2e::Folder;
using e2e::MonitorClient;
using e2e::read_png;
using e2e::Rgb;

namespace {

// The probe's detailed picture, drawn out, and its screendump.
bool picture_and_dump(MonitorClient& m, const std::string& png, std::vector<Rgb>& src) {
    m.request("wait text READY 10000");
    m.request("key p");
    m.request("wait mode 19 10000");
    // Drawn out once its last pixel has its colour.
    if (m.request("wait pixel 319 199 205 10000").find("\"ok\":true") == std::string::npos)
        return false;
    unsigned w = 0, h = 0;
    return m.request("screendump \"" + png + "\"").find("\"ok\":true") != std::string::npos &&
           read_png(png, src, w, h) && w == 320 && h == 200;
}

// How many of the image's pixels differ from the screendump drawn at w x h (each pixel the
// screendump's pixel under its middle), by more than `tolerance` in a component.
size_t differences(const DecodedImage& img, const std::vector<Rgb>& src, unsigned w, unsigned h,
                   int tolerance) {
    if (img.w != w || img.h != h || src.size() != 320u * 200u) return ~size_t{0};
    size_t wrong = 0;
    for (unsigned y = 0; y < img.h; ++y)
        for (unsigned x = 0; x < img.w; ++x) {
            const size_t at = static_cast<size_t>(y) * img.w + x;
            const unsigned sx = (2 * x + 1) * 320 / (2 * w), sy = (2 * y + 1) * 200 / (2 * h);
            const Rgb a = img.px[at], b = src[sy * 320 + sx];
            if (!img.set[at] || std::abs(a.r - b.r) > tolerance ||
                std::abs(a.g - b.g) > tolerance || std::abs(a.b - b.b) > tolerance)
                ++wrong;
        }
    return wrong;
}

struct ChoiceCase {
    const char* name;
    const char* graphics; // PC_TERM_GRAPHICS, or nullptr
    const char* attributes;
    bool kitty;
    DecodedImage::Kind want;
    bool square = false; // PC_SCALE=integer
};
NAMED_CASE_PRINTER(ChoiceCase, name)

class TermPixels : public ::testing::TestWithParam<ChoiceCase> {};

// In an 80 x 30 terminal of 10 x 20 pixel cells the picture is drawn twice its size at the
// 4:3 shape of the screen (640 x 480, 64 x 24 cells) centred above the bottom row, at row
// 3, column 9, or with PC_SCALE=integer with square pixels (640 x 400, 64 x 20 cells) at
// row 5; decoded, every pixel is the screendump's (with kitty's 24-bit colour to the DAC's
// expansion, within a sixel colour register's one-percent steps).
TEST_P(TermPixels, ChoosesTheImageKindAndDrawsThePictureExactly) {
    const ChoiceCase& c = GetParam();
    Folder dir;
    e2e::PtyOptions opt;
    opt.cwd = dir.path();
    opt.attributes = c.attributes;
    opt.kitty = c.kitty;
    opt.env = {{"PC_DISPLAY", "term"},
               {"PC_MONITOR", "unix:" + dir.path() + "/mon.sock"},
               {"PC_LOG", dir.path() + "/log"},
               {"COLORTERM", "truecolor"}};
    if (c.graphics) opt.env.emplace_back("PC_TERM_GRAPHICS", c.graphics);
    if (c.square) opt.env.emplace_back("PC_SCALE", "integer");
    const unsigned want_h = c.square ? 400 : 480;
    e2e::PtyTerminal t(PROBE_BIN, opt);
    ASSERT_TRUE(t.started());
    std::vector<Rgb> src;
    DecodedImage img;
    {
        MonitorClient m(dir.path() + "/mon.sock");
        ASSERT_TRUE(picture_and_dump(m, dir.path() + "/dump.png", src));
        // The last frame follows the last change within a frame time; look until the last
        // image is the picture (bounded).
        for (int i = 0; i < 250; ++i) {
            const std::string out = t.output();
            img = e2e::last_image(out);
            if (c.want == DecodedImage::None
                    ? out.find("\u2580") != std::string::npos
                    : img.kind == c.want && differences(img, src, 640, want_h, 2) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m.request("key q");
    }
    EXPECT_EQ(t.wait(), 0);
    const std::string out = t.output();
    EXPECT_EQ(img.kind, c.want);
    if (c.want == DecodedImage::None) {
        EXPECT_NE(out.find("\u2580"), std::string::npos) << "half blocks";
        EXPECT_EQ(out.find("\x1bP0;1;0q"), std::string::npos);
        EXPECT_EQ(out.find("\x1b_Ga=T"), std::string::npos);
        return;
    }
    EXPECT_EQ(img.row, c.square ? 5 : 3);
    EXPECT_EQ(img.col, 9);
    // Kitty's colours are 24-bit: exact but for the DAC's expansion, which the screendump
    // makes by repeating the top bits and the display as v x 255 / 63 (at most 1 apart).
    EXPECT_EQ(differences(img, src, 640, want_h, c.want == DecodedImage::Kitty ? 1 : 2), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TermPixels,
    ::testing::Values(
        ChoiceCase{"attributes_with_4_give_sixel", nullptr, "\x1b[?62;4;22c", false,
                   DecodedImage::Sixel},
        ChoiceCase{"the_kitty_answer_gives_kitty", nullptr, "\x1b[?62;22c", true,
                   DecodedImage::Kitty},
        ChoiceCase{"kitty_before_sixel", nullptr, "\x1b[?62;4;22c", true, DecodedImage::Kitty},
        ChoiceCase{"neither_gives_blocks", nullptr, "\x1b[?62;22c", false, DecodedImage::None},
        ChoiceCase{"blocks_forced", "blocks", "\x1b[?62;4;22c", true, DecodedImage::None},
        ChoiceCase{"sixel_forced", "sixel", "\x1b[?62;22c", false, DecodedImage::Sixel},
        ChoiceCase{"kitty_forced", "kitty", "\x1b[?62;22c", false, DecodedImage::Kitty},
        ChoiceCase{"sixel_square_pixels", nullptr, "\x1b[?62;4;22c", false, DecodedImage::Sixel,
                   true},
        ChoiceCase{"kitty_square_pixels", nullptr, "\x1b[?62;22c", true, DecodedImage::Kitty,
                   true}),
    testing_support::CaseName());

// xterm as a VT340 with 256 colour registers, under Xvfb: the terminal's own window holds the
// picture at the 4:3 shape of the screen, 640 x 480, each pixel of it two screen pixels wide
// of its screendump colour (within the one-percent steps of sixel colours), in one place on
// the window.
TEST(TermPixelsXterm, XtermShowsThePicturePixelForPixel) {
    e2e::XServer x("1280x1024x24");
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    e2e::XClient xc(x.name());
    ASSERT_TRUE(xc.connected());
    Folder dir;
    const std::string& d = dir.path();
    dir.write("run.sh", "cd '" + d + "'\nexport PC_DISPLAY=term PC_MONITOR=unix:" + d +
                            "/mon.sock PC_LOG=" + d + "/log\n'" PROBE_BIN "'\necho $? > code\n");
    e2e::XtermSession xterm(x.name(), d + "/run.sh", 120, 40, "pixel-probe");
    ASSERT_TRUE(xterm.started());

    std::vector<Rgb> src, shown;
    unsigned ww = 0, wh = 0;
    int found_x = -1, found_y = -1;
    size_t wrong = ~size_t{0};
    {
        MonitorClient m(d + "/mon.sock");
        ASSERT_TRUE(m.connected());
        ASSERT_TRUE(picture_and_dump(m, d + "/dump.png", src));
        const unsigned long w = xc.find_window("pixel-probe", 10000, true);
        ASSERT_NE(w, 0u);
        // Find the picture on the window (where its first pixels are), then compare all of
        // it; look until it is all there (bounded).
        for (int i = 0; i < 250 && wrong != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!xc.grab(w, shown, ww, wh)) continue;
            auto near = [](Rgb a, Rgb b) {
                return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 &&
                       std::abs(a.b - b.b) <= 2;
            };
            auto at = [&](unsigned px, unsigned py) { return shown[py * ww + px]; };
            found_x = found_y = -1;
            for (unsigned y = 0; y + 480 <= wh && found_x < 0; ++y)
                for (unsigned xx = 0; xx + 640 <= ww; ++xx) {
                    bool ok = true;
                    for (unsigned k = 0; k < 8 && ok; ++k)
                        ok = near(at(xx + 2 * k, y), src[k]) &&
                             near(at(xx + 2 * k, y + 3), src[320 + k]);
                    if (ok) {
                        found_x = static_cast<int>(xx);
                        found_y = static_cast<int>(y);
                        break;
                    }
                }
            if (found_x < 0) continue;
            DecodedImage img;
            img.w = 640;
            img.h = 480;
            img.px.resize(640 * 480);
            img.set.assign(640 * 480, true);
            for (unsigned y = 0; y < 480; ++y)
                for (unsigned xx = 0; xx < 640; ++xx)
                    img.px[y * 640 + xx] =
                        at(static_cast<unsigned>(found_x) + xx, static_cast<unsigned>(found_y) + y);
            wrong = differences(img, src, 640, 480, 2);
        }
        m.request("key q");
    }
    EXPECT_EQ(e2e::wait_file(d + "/code"), "0\n");
    ASSERT_GE(found_x, 0) << "the picture is not on the window";
    EXPECT_EQ(wrong, 0u) << "at " << found_x << "," << found_y;
    std::ifstream log(d + "/log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("mode 13h is drawn as sixel images"), std::string::npos) << text;
}

} // namespace
