// The mapping of a fitted picture onto its palette: without error diffusion each pixel is the
// entry nearest in CIELAB (checked against the benchmark's own colour conversion); with it,
// a colour between the palette's entries is shown as a mix of them whose light is right.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bench/colour_difference.h"
#include "tools/host/picture.h"
#include "tools/host/remap.h"

namespace {

host::RgbaImage picture(int w, int h, std::mt19937& rng) {
    host::RgbaImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 255)};
    std::uniform_int_distribution<int> any(0, 255);
    for (size_t i = 0; i < img.rgba.size(); ++i)
        if (i % 4 != 3) img.rgba[i] = static_cast<uint8_t>(any(rng));
    return img;
}

double lab_distance(const quality::Lab& x, const quality::Lab& y) {
    return std::hypot(x.L - y.L, x.a - y.a, x.b - y.b);
}

TEST(Remap, WithoutCarryEachPixelIsTheNearestEntry) {
    std::mt19937 rng(3);
    const host::RgbaImage img = picture(100, 20, rng);
    std::array<uint8_t, 768> dac{};
    std::uniform_int_distribution<int> any6(0, 63);
    constexpr int used = 40;
    for (int i = 0; i < used * 3; ++i)
        dac[static_cast<size_t>(i)] = static_cast<uint8_t>(any6(rng));
    std::vector<quality::Lab> pal;
    for (int k = 0; k < used; ++k)
        pal.push_back(quality::srgb_to_lab(host::dac_to_8bit(dac[k * 3]),
                                           host::dac_to_8bit(dac[k * 3 + 1]),
                                           host::dac_to_8bit(dac[k * 3 + 2])));
    const std::vector<uint8_t> px = host::remap(img, dac, used, 0.0f);
    ASSERT_EQ(px.size(), 2000u);
    int wrong = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        ASSERT_LT(px[i], used);
        const quality::Lab want =
            quality::srgb_to_lab(img.rgba[i * 4], img.rgba[i * 4 + 1], img.rgba[i * 4 + 2]);
        double best = 1e9;
        for (const quality::Lab& p : pal)
            best = std::min(best, lab_distance(want, p));
        // Ties and float rounding aside, the entry chosen is the nearest.
        wrong += lab_distance(want, pal[px[i]]) > best + 1e-3;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Remap, CarryShowsAColourBetweenEntriesAsAMixOfTheRightLight) {
    // Mid grey, half way in light between the palette's black and white.
    const uint8_t grey = 188; // sRGB 188 is 0.50 in linear light
    host::RgbaImage img{100, 40, std::vector<uint8_t>(100 * 40 * 4, 255)};
    for (size_t i = 0; i < img.rgba.size(); ++i)
        if (i % 4 != 3) img.rgba[i] = grey;
    std::array<uint8_t, 768> dac{};
    dac[3] = dac[4] = dac[5] = 63; // entry 0 black, entry 1 white
    const std::vector<uint8_t> none = host::remap(img, dac, 2, 0.0f);
    const std::vector<uint8_t> some = host::remap(img, dac, 2, 0.75f);
    double white_none = 0, white_some = 0;
    for (size_t i = 0; i < none.size(); ++i) {
        white_none += none[i];
        white_some += some[i];
    }
    // Without carry every pixel is the nearer entry; with it about half are white.
    EXPECT_TRUE(white_none == 0 || white_none == static_cast<double>(none.size()));
    EXPECT_NEAR(white_some / static_cast<double>(some.size()), quality::srgb_to_linear(grey), 0.1);
}

} // namespace
