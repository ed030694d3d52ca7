/*
 * Computes five test pictures from formulas, one pixel at a time. A loop over the pixels asks a
 * scene's function for each colour and stores it as three bytes. The scene functions build that
 * colour in layers: shapes are given as signed distances, turned into coverage and blended over
 * what is already there, so a later layer hides an earlier one. Random details come from
 * generators with fixed seeds, local to their scene, so reordering the scenes changes no pixels.
 */
#include "quality_scenes.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace quality {

namespace {

// Channels stay unrounded, and may leave the range, until paint stores them.
struct Colour {
    double r, g, b; // sRGB, 0 to 255
};

Colour mix(Colour a, Colour b, double t) {
    // Callers pass raw ramps and rely on this clamp: photo's v / 0.55 passes 1 below the horizon
    // and stays at the horizon colour.
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// How much of a pixel a shape covers, from its signed distance in pixels (negative inside):
// edges as an antialiased drawing has them.
double cover(double distance) {
    // A pixel centred on the edge gets 0.5, one 0.2 outside gets 0.3, and from half a pixel
    // outside nothing.
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

// Calls `colour` once per pixel, row by row from the top. Photo depends on that order, as each
// call draws the next grain value.
template <typename F> Scene paint(const char* name, int w, int h, F colour) {
    Scene s{name, w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Colour c = colour(x, y);
            uint8_t* p = &s.rgb[(static_cast<size_t>(y) * w + x) * 3];
            // Clamped before narrowing: grain can push a channel to 258, which would otherwise
            // wrap to 2.
            p[0] = static_cast<uint8_t>(std::clamp(std::lround(c.r), 0L, 255L));
            p[1] = static_cast<uint8_t>(std::clamp(std::lround(c.g), 0L, 255L));
            p[2] = static_cast<uint8_t>(std::clamp(std::lround(c.b), 0L, 255L));
        }
    return s;
}

Scene photo() {
    constexpr int w = 1600, h = 1200;
    std::mt19937 rng(11);
    std::normal_distribution<double> grain(0, 4);
    return paint("photo", w, h, [&](int x, int y) {
        const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
        // A sky from deep blue to a warm horizon, a sun's glow, then hills of grass.
        Colour c = mix({40, 90, 170}, {250, 190, 140}, v / 0.55);
        // Distance in fractions of the picture, so the glow is wider than tall. Its strength is
        // 0.9 at the centre and about 0.49 at 0.1 away.
        const double sun = std::hypot(u - 0.7, v - 0.35);
        c = mix(c, {255, 240, 200}, 0.9 * std::exp(-sun * sun * 60));
        const double ridge = 0.55 + 0.06 * std::sin(u * 9) + 0.03 * std::sin(u * 31 + 1);
        if (v > ridge) {
            const double depth = (v - ridge) / (1 - ridge);
            const double blades = 0.5 + 0.5 * std::sin(x * 0.9 + 7 * std::sin(y * 0.05));
            c = mix({70, 110, 50}, {25, 60, 20}, depth);
            c = mix(c, {150, 170, 70}, 0.35 * blades * (1 - depth));
        }
        // A bare tree: a trunk and thin branches against the sky.
        const double trunk = std::fabs(u - 0.25) * w - 10 * (1 - v);
        // Far from everything, so a pixel no branch reaches gets no cover.
        double branch = 1e9;
        // Branches alternate: even k to the left of the trunk, odd k to the right.
        for (int k = 0; k < 7; ++k) {
            const double by = 0.2 + 0.05 * k, slope = (k % 2 ? 0.5 : -0.5);
            const double dx = u - 0.25;
            if (dx * slope > 0 && std::fabs(dx) < 0.12)
                branch = std::min(branch, std::fabs((v - by) * h - slope * dx * w * 0.8) - 1.5);
        }
        if (v > 0.15) c = mix(c, {50, 35, 25}, cover(std::min(trunk, branch)));
        // One draw for all three channels: the grain changes brightness, not hue.
        const double n = grain(rng);
        return Colour{c.r + n, c.g + n, c.b + n};
    });
}

Scene portrait() {
    constexpr int w = 1000, h = 1200;
    return paint("portrait", w, h, [&](int x, int y) {
        const double u = (x - w * 0.5) / w, v = (y - h * 0.45) / h;
        Colour c = mix({120, 140, 160}, {60, 70, 90}, static_cast<double>(y) / h + 0.2 * u);
        // Hair behind, the face's oval lit from the upper left, shoulders below.
        const double hair = std::hypot(u / 0.3, (v + 0.05) / 0.34) - 1;
        c = mix(c, {70, 45, 30}, cover(hair * 300));
        const double face = std::hypot(u / 0.22, v / 0.3) - 1;
        const double light = std::clamp(0.75 - 1.4 * u - 0.8 * v, 0.0, 1.0);
        Colour skin = mix({170, 110, 85}, {240, 195, 165}, light);
        skin = mix(skin, {225, 130, 120},
                   0.35 * std::exp(-(std::pow((std::fabs(u) - 0.11) / 0.05, 2) +
                                     std::pow((v - 0.08) / 0.05, 2))));
        // fabs(u) mirrors one ellipse into two eyes.
        const double eyes = std::hypot((std::fabs(u) - 0.085) / 0.035, (v + 0.03) / 0.015) - 1;
        skin = mix(skin, {50, 40, 35}, cover(eyes * 40));
        const double mouth = std::hypot(u / 0.07, (v - 0.16) / 0.015) - 1;
        skin = mix(skin, {170, 80, 80}, cover(mouth * 50));
        // The features are already in `skin`, so the face's edge trims them too.
        c = mix(c, skin, cover(face * 260));
        const double shoulders = std::fabs(u) - 0.12 - 1.2 * (v - 0.3);
        // max keeps only what lies inside both the slanted sides and the top edge at v = 0.33.
        if (v > 0.3) c = mix(c, {40, 60, 110}, cover(std::max(shoulders * w, (0.33 - v) * h)));
        return c;
    });
}

Scene drawing() {
    constexpr int w = 1200, h = 900;
    return paint("drawing", w, h, [&](int x, int y) {
        Colour c{246, 242, 232}; // paper
        const Colour ink{30, 30, 40};
        // Circles, a house's outlines and a hatched shadow, lines two to three pixels wide.
        double d = 1e9;
        // Radii 60, 105, 150 and 195; the outer fabs turns each disc into a ring.
        for (int k = 0; k < 4; ++k)
            d = std::min(d, std::fabs(std::hypot(x - 300.0, y - 300.0) - 60 - 45 * k) - 1.2);
        // Negative inside a box 400 by 300 pixels.
        const double house = std::max(std::fabs(x - 850.0) - 200, std::fabs(y - 600.0) - 150);
        d = std::min(d, std::fabs(house) - 1.5);
        // Divided by the gradient's length, sqrt(1 + 1.3²) ≈ 1.64, to get pixels.
        d = std::min(d, std::fabs(std::fabs(x - 850.0) + (y - 450.0) * 1.3 - 200) / 1.64 - 1.5);
        if (house < 0 && x < 850) d = std::min(d, std::fabs(std::fmod(x + y, 14.0) - 7) - 0.8);
        for (int k = 0; k < 12; ++k)
            d = std::min(d, std::fabs(y - 820.0 - 3 * std::sin(x * 0.02 + k)) + (k ? 1e9 : 0) - 1);
        // All strokes share one distance, so crossings get no darker.
        return mix(c, ink, cover(d));
    });
}

Scene logo() {
    constexpr int w = 800, h = 600;
    return paint("logo", w, h, [&](int x, int y) {
        Colour c{255, 255, 255};
        const double disc = std::hypot(x - 260.0, y - 300.0) - 180;
        c = mix(c, {220, 40, 50}, cover(disc));
        // A band from radius 92 to 128, within the disc.
        const double ring = std::fabs(std::hypot(x - 260.0, y - 300.0) - 110) - 18;
        c = mix(c, {255, 200, 0}, cover(ring));
        const double bar = std::max(std::fabs(x - 600.0) - 140, std::fabs(y - 220.0) - 40);
        c = mix(c, {20, 70, 160}, cover(bar));
        const double bar2 = std::max(std::fabs(x - 600.0) - 140, std::fabs(y - 380.0) - 40);
        c = mix(c, {0, 150, 90}, cover(bar2));
        return c;
    });
}

Scene night() {
    constexpr int w = 1600, h = 1200;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> any(0, 1);
    std::vector<std::pair<double, double>> stars(300);
    for (auto& s : stars)
        s = {any(rng) * w, any(rng) * h * 0.5};
    // A map of the star pixels, so that painting needs no search through 300 stars.
    std::vector<uint8_t> starry(static_cast<size_t>(w) * h, 0);
    for (const auto& [sx, sy] : stars)
        starry[static_cast<size_t>(sy) * w + static_cast<size_t>(sx)] = 1;
    return paint("night", w, h, [&](int x, int y) {
        const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
        Colour c = mix({5, 8, 25}, {30, 30, 55}, v / 0.6);
        const double moon = std::hypot(u - 0.8, v - 0.2) * w - 40;
        // max holds the glow at its full 0.6 across the moon itself.
        c = mix(c, {60, 60, 80}, 0.6 * std::exp(-std::max(moon, 0.0) / 120));
        c = mix(c, {235, 235, 215}, cover(moon));
        if (starry[static_cast<size_t>(y) * w + x]) c = {200, 200, 220};
        // A town's dark roofs with a few lit windows, and their glow on the street.
        const double roof = 0.62 + 0.04 * std::floor(std::fmod(u * 13, 3.0));
        if (v > roof) {
            c = mix({12, 12, 18}, {25, 20, 20}, (v - roof) * 3);
            // The sine varies from pixel to pixel, so a pane is a pattern of lit pixels, not a
            // flat patch.
            const bool window =
                std::fmod(x, 90.0) < 22 && std::fmod(y, 70.0) < 28 && std::sin(x * 7.1 + y) > 0.3;
            if (window && v < 0.85) c = {240, 190, 90};
        }
        const double lamp = std::hypot(u - 0.4, v - 0.9);
        c = mix(c, {255, 170, 60}, 0.5 * std::exp(-lamp * lamp * 200));
        return c;
    });
}

} // namespace

std::vector<Scene> make_scenes() {
    std::vector<Scene> s;
    s.push_back(photo());
    s.push_back(portrait());
    s.push_back(drawing());
    s.push_back(logo());
    s.push_back(night());
    return s;
}

} // namespace quality
