// The terminal display's colours: which palette a terminal gets by its environment, that a
// colour keeps its hue in a terminal of 256 colours, and that the ordered dither shows a
// colour between two palette entries as their mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/frontends/term_colours.h"
#include "platform/frontends/term_pictures.h"
#include "support/named_case.h"

using vpc::TermColours;

namespace {

struct EnvCase {
    const char* name;
    const char* term;
    const char* colorterm;
    TermColours expected;
};
NAMED_CASE_PRINTER(EnvCase, name)
class ColoursByEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ColoursByEnvironment, PaletteOfTheTerminal) {
    EXPECT_EQ(vpc::term_colours_for(GetParam().term, GetParam().colorterm), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, ColoursByEnvironment,
    ::testing::Values(EnvCase{"colorterm_truecolor", "xterm", "truecolor", TermColours::Truecolour},
                      EnvCase{"colorterm_24bit", "screen", "24bit", TermColours::Truecolour},
                      EnvCase{"xterm_direct", "xterm-direct", nullptr, TermColours::Truecolour},
                      // Debian's xterm sets TERM=xterm and no COLORTERM, and shows 256 colours.
                      EnvCase{"plain_xterm", "xterm", nullptr, TermColours::Xterm256},
                      EnvCase{"xterm_256color", "xterm-256color", nullptr, TermColours::Xterm256},
                      EnvCase{"tmux", "tmux-256color", nullptr, TermColours::Xterm256},
                      EnvCase{"screen", "screen", nullptr, TermColours::Xterm256},
                      EnvCase{"rxvt_unicode", "rxvt-unicode", nullptr, TermColours::Xterm256},
                      EnvCase{"mlterm", "mlterm", nullptr, TermColours::Xterm256},
                      EnvCase{"linux_console", "linux", nullptr, TermColours::Ansi16},
                      EnvCase{"vt100", "vt100", nullptr, TermColours::Ansi16},
                      EnvCase{"dumb", "dumb", nullptr, TermColours::Ansi16},
                      EnvCase{"unset", nullptr, nullptr, TermColours::Ansi16},
                      EnvCase{"colorterm_other", "linux", "yes", TermColours::Ansi16}),
    testing_support::CaseName());

double hue_degrees(uint32_t rgb) {
    // The hue in HSV terms, enough to tell indigo from grey or from blue-green.
    const double r = (rgb >> 16 & 0xFF) / 255.0, g = (rgb >> 8 & 0xFF) / 255.0,
                 b = (rgb & 0xFF) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    if (mx - mn < 1e-9) return -1; // grey: no hue
    double h;
    if (mx == r)
        h = std::fmod((g - b) / (mx - mn), 6.0);
    else if (mx == g)
        h = (b - r) / (mx - mn) + 2;
    else
        h = (r - g) / (mx - mn) + 4;
    h *= 60;
    return h < 0 ? h + 360 : h;
}

double hue_gap(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

double linear(unsigned v8) {
    const double c = v8 / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

unsigned srgb(double l) {
    const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return static_cast<unsigned>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
}

// The colour a 4 x 4 tile of `c` shows, as the eye averages its light.
uint32_t tile_colour(vpc::TermDither& d, uint32_t c) {
    double mix[3] = {0, 0, 0};
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x) {
            const uint32_t s = d.shown(c, x, y);
            for (unsigned k = 0; k < 3; ++k)
                mix[k] += linear(s >> (16 - 8 * k) & 0xFF) / 16;
        }
    return srgb(mix[0]) << 16 | srgb(mix[1]) << 8 | srgb(mix[2]);
}

// Dark, saturated colours such as a fractal's indigo bands keep their hue in 256 colours:
// none turns to grey or black, none to a neighbouring hue.
TEST(TermColours, DarkSaturatedColoursKeepTheirHueIn256Colours) {
    const uint32_t samples[] = {0x1C0C3C, 0x200848, 0x2A1060, 0x100430, 0x3C1870,
                                0x401010, 0x0C3010, 0x083038, 0x3A2A08, 0x301040};
    for (uint32_t c : samples) {
        vpc::TermDither d(TermColours::Xterm256);
        const uint32_t shown = tile_colour(d, c);
        SCOPED_TRACE(testing::Message() << std::hex << c << " shown as " << shown);
        const double h = hue_degrees(shown);
        ASSERT_GE(h, 0) << "turned grey";
        EXPECT_LT(hue_gap(h, hue_degrees(c)), 40);
    }
}

TEST(TermColours, PaletteColoursMapToThemselves) {
    for (unsigned i = 16; i < 256; ++i)
        EXPECT_EQ(vpc::nearest_xterm256(vpc::xterm256_rgb(i)), i) << i;
}

// The light a 4 x 4 tile of one colour gives off, as the eye averages it, against the light
// of the colour itself: the dither's mix comes closer than the nearest palette colour alone.
TEST(TermColours, DitheredTileMixesCloserThanTheNearestColour) {
    unsigned dithered = 0;
    for (unsigned level = 0; level < 256; level += 5) {
        const uint32_t c = (level / 3) << 16 | (level / 6) << 8 | level; // an indigo ramp
        vpc::TermDither d(TermColours::Xterm256);
        double mix[3] = {0, 0, 0};
        bool two = false;
        uint32_t first = d.shown(c, 0, 0);
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 4; ++x) {
                const uint32_t s = d.shown(c, x, y);
                two |= s != first;
                for (unsigned k = 0; k < 3; ++k)
                    mix[k] += linear(s >> (16 - 8 * k) & 0xFF) / 16;
            }
        const uint32_t nearest = vpc::xterm256_rgb(vpc::nearest_xterm256(c));
        double e_mix = 0, e_near = 0;
        for (unsigned k = 0; k < 3; ++k) {
            const double want = linear(c >> (16 - 8 * k) & 0xFF);
            e_mix += (mix[k] - want) * (mix[k] - want);
            const double n = linear(nearest >> (16 - 8 * k) & 0xFF);
            e_near += (n - want) * (n - want);
        }
        SCOPED_TRACE(testing::Message() << std::hex << c);
        EXPECT_LE(e_mix, e_near + 1e-9);
        dithered += two;
    }
    // A ramp between the palette's few dark blues is mostly dithered.
    EXPECT_GT(dithered, 20u);
}

TEST(TermColours, PaletteColourAndTruecolourAreNeverDithered) {
    vpc::TermDither d256(TermColours::Xterm256), dtrue(TermColours::Truecolour);
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x) {
            EXPECT_EQ(d256.shown(0x5F87AF, x, y), 0x5F87AFu);
            EXPECT_EQ(dtrue.shown(0x123456, x, y), 0x123456u);
        }
}

// In 16 colours the dither picks among the 16 alone, whatever the colour asked for.
TEST(TermColours, SixteenColourDitherStaysInTheSixteen) {
    const uint32_t cga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                              0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                              0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    vpc::TermDither d(TermColours::Ansi16);
    for (uint32_t c : {0x552255u, 0x1C0C3Cu, 0x808080u, 0x33CC99u})
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 4; ++x) {
                const uint32_t s = d.shown(c, x, y);
                EXPECT_NE(std::find(std::begin(cga), std::end(cga), s), std::end(cga))
                    << std::hex << c << " shown as " << s;
            }
}

} // namespace

namespace {

// A sixel picture whose height is not a multiple of six leaves the last band's extra rows
// unset, and some terminals paint them in register 0: the picture's colours start at
// register 1, so that register 0 stays the terminal's black, even when the picture's colour 0
// is white; with all 256 colours used, register 0 is the darkest.
TEST(SixelRegisters, RegisterZeroIsLeftBlackOrGivenTheDarkestColour) {
    vpc::IndexedPicture p;
    p.w = 4;
    p.h = 5;
    p.index = {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1};
    p.palette[0] = 0xFFFFFF;
    p.palette[1] = 0x0000AA;
    std::string out;
    vpc::append_sixel(out, p, 4, 5);
    EXPECT_EQ(out.find("#0"), std::string::npos) << out;
    EXPECT_NE(out.find("#1;2;100;100;100"), std::string::npos) << out;
    EXPECT_NE(out.find("#2;2;0;0;67"), std::string::npos) << out;

    vpc::IndexedPicture all;
    all.w = 256;
    all.h = 1;
    for (unsigned c = 0; c < 256; ++c) {
        all.index.push_back(static_cast<uint8_t>(c));
        all.palette[c] = c == 77 ? 0x010101 : 0x808080 + c;
    }
    out.clear();
    vpc::append_sixel(out, all, 256, 1);
    EXPECT_NE(out.find("#0;2;0;0;0"), std::string::npos);
    EXPECT_EQ(out.find("#256"), std::string::npos);
}

} // namespace
