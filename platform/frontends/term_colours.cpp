#include "platform/frontends/term_colours.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vpc {

namespace {

// The 16 colours of a CGA display in PC order, and where ANSI numbers them.
constexpr uint32_t kCga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
constexpr unsigned kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t kCube[6] = {0, 95, 135, 175, 215, 255};

// A 4 x 4 ordered-dither (Bayer) matrix: the order in which a tile's pixels take the second
// colour as its share grows, spread so that every share is as even a pattern as can be.
constexpr uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

struct Lin {
    float r, g, b;
};
struct Lab {
    float l, a, b;
};

// sRGB's 8-bit levels as linear light.
const std::array<float, 256>& linear_levels() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (unsigned v = 0; v < 256; ++v) {
            const float c = static_cast<float>(v) / 255.0f;
            t[v] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        }
        return t;
    }();
    return table;
}

float to_linear(unsigned v8) {
    return linear_levels()[v8 & 0xFF];
}

Lin linear_of(uint32_t rgb) {
    return {to_linear((rgb >> 16) & 0xFF), to_linear((rgb >> 8) & 0xFF), to_linear(rgb & 0xFF)};
}

// The cube root, to a few parts in a million: a first guess from the float's exponent and
// two of Newton's steps. Colour distances need no more, and it costs a tenth of std::cbrt.
float cube_root(float x) {
    if (x <= 0) return 0;
    uint32_t bits = std::bit_cast<uint32_t>(x);
    bits = bits / 3 + 709921077u;
    float y = std::bit_cast<float>(bits);
    y = (2 * y + x / (y * y)) / 3;
    y = (2 * y + x / (y * y)) / 3;
    return y;
}

// Oklab from linear sRGB (Björn Ottosson's matrices).
Lab oklab_of(Lin c) {
    const float l = cube_root(0.4122214708f * c.r + 0.5363325363f * c.g + 0.0514459929f * c.b);
    const float m = cube_root(0.2119034982f * c.r + 0.6806995451f * c.g + 0.1073969566f * c.b);
    const float s = cube_root(0.0883024619f * c.r + 0.2817188376f * c.g + 0.6299787005f * c.b);
    return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
            1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

float dist2(const Lab& x, const Lab& y) {
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

struct Palette {
    unsigned n = 0;
    uint32_t rgb[256];
    Lin lin[256];
    Lab lab[256];
    void add(uint32_t c) {
        rgb[n] = c;
        lin[n] = linear_of(c);
        lab[n] = oklab_of(lin[n]);
        ++n;
    }
};

// Entries 16-255 of the xterm palette, in order; entries 0-15 are the terminal's own choice
// and are never relied on.
const Palette& xterm_palette() {
    static const Palette p = [] {
        Palette q;
        for (unsigned i = 0; i < 216; ++i)
            q.add((uint32_t{kCube[i / 36]} << 16) | (uint32_t{kCube[(i / 6) % 6]} << 8) |
                  kCube[i % 6]);
        for (unsigned i = 0; i < 24; ++i) {
            const uint32_t g = 8 + 10 * i;
            q.add((g << 16) | (g << 8) | g);
        }
        return q;
    }();
    return p;
}

const Palette& cga_palette() {
    static const Palette p = [] {
        Palette q;
        for (uint32_t c : kCga)
            q.add(c);
        return q;
    }();
    return p;
}

unsigned nearest_in(const Palette& p, const Lab& c) {
    unsigned best = 0;
    float best_d = 1e30f;
    for (unsigned i = 0; i < p.n; ++i) {
        const float d = dist2(c, p.lab[i]);
        if (d < best_d) best_d = d, best = i;
    }
    return best;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

TermColours term_colours_for(const char* term, const char* colorterm) {
    if (colorterm &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return TermColours::Truecolour;
    const std::string_view t = term ? term : "";
    if (t.empty() || t == "dumb") return TermColours::Ansi16;
    if (t.find("direct") != std::string_view::npos) return TermColours::Truecolour;
    if (t.find("256") != std::string_view::npos) return TermColours::Xterm256;
    // Terminals that show no more than 16 colours whatever they are asked.
    for (std::string_view few : {"linux", "vt", "cons", "ansi", "sun", "pcansi", "cygwin"})
        if (starts_with(t, few)) return TermColours::Ansi16;
    // Every terminal of the xterm family and those that follow it take the 256 colours, also
    // where TERM names only the family ("xterm", "screen", "tmux").
    for (std::string_view xterm_like :
         {"xterm", "screen", "tmux", "rxvt", "vte", "gnome", "konsole", "alacritty", "foot",
          "kitty", "wezterm", "mlterm", "st-", "putty", "iterm", "contour", "mintty"})
        if (starts_with(t, xterm_like)) return TermColours::Xterm256;
    if (t == "st") return TermColours::Xterm256;
    return TermColours::Ansi16;
}

TermColours term_colours_from_environment() {
    return term_colours_for(std::getenv("TERM"), std::getenv("COLORTERM"));
}

unsigned nearest_xterm256(uint32_t rgb) {
    // A screen uses few colours, asked for again and again as cells are drawn.
    struct Slot {
        uint32_t rgb = 0xFFFFFFFFu;
        unsigned index = 0;
    };
    thread_local Slot seen[256];
    Slot& s = seen[(rgb * 2654435761u) >> 24];
    if (s.rgb != rgb) s = {rgb, 16 + nearest_in(xterm_palette(), oklab_of(linear_of(rgb)))};
    return s.index;
}

uint32_t xterm256_rgb(unsigned index) {
    if (index < 16 || index > 255) return kCga[index & 15];
    return xterm_palette().rgb[index - 16];
}

unsigned nearest_ansi16(uint32_t rgb) {
    const unsigned best = nearest_in(cga_palette(), oklab_of(linear_of(rgb)));
    return kPcToAnsi[best & 7] + (best & 8);
}

void append_sgr_colour(std::string& out, bool fg, uint32_t rgb, TermColours mode) {
    char buf[32];
    switch (mode) {
    case TermColours::Truecolour:
        std::snprintf(buf, sizeof buf, ";%d;2;%u;%u;%u", fg ? 38 : 48, (rgb >> 16) & 0xFF,
                      (rgb >> 8) & 0xFF, rgb & 0xFF);
        break;
    case TermColours::Xterm256:
        std::snprintf(buf, sizeof buf, ";%d;5;%u", fg ? 38 : 48, nearest_xterm256(rgb));
        break;
    case TermColours::Ansi16: {
        const unsigned n = nearest_ansi16(rgb);
        std::snprintf(buf, sizeof buf, ";%u", (n < 8 ? (fg ? 30 : 40) : (fg ? 90 : 100)) + n % 8);
        break;
    }
    }
    out += buf;
}

TermDither::Entry& TermDither::lookup(uint32_t rgb) {
    Entry& e = cache_[(rgb * 2654435761u) >> 20 & (kSlots - 1)];
    if (e.rgb == rgb) return e;
    const Palette& p = mode_ == TermColours::Ansi16 ? cga_palette() : xterm_palette();
    const Lin lin = linear_of(rgb);
    const Lab lab = oklab_of(lin);
    // The palette colours nearest to this one, nearest first: the pair that mixes to it
    // best is among them.
    constexpr unsigned kNear = 24, kFirst = 8;
    std::array<unsigned, kNear> near{};
    std::array<float, kNear> near_d{};
    unsigned n = 0;
    for (unsigned i = 0; i < p.n; ++i) {
        const float d = dist2(lab, p.lab[i]);
        if (n == kNear && d >= near_d[n - 1]) continue;
        unsigned at = n < kNear ? n++ : n - 1;
        while (at > 0 && near_d[at - 1] > d) {
            near[at] = near[at - 1];
            near_d[at] = near_d[at - 1];
            --at;
        }
        near[at] = i;
        near_d[at] = d;
    }
    e.rgb = rgb;
    e.near = e.far = p.rgb[near[0]];
    e.share = 0;
    float best = near_d[0];
    if (best < 1e-6f) return e;
    // Two colours mixed as light adds up on the screen, in sixteenths of a tile, with a
    // charge for mixing colours far apart, whose pattern the eye would see as noise rather
    // than as their mix.
    for (unsigned i = 0; i < std::min(n, kFirst); ++i)
        for (unsigned j = i + 1; j < n; ++j) {
            const Lin& la = p.lin[near[i]];
            const Lin& lb = p.lin[near[j]];
            const float dr = lb.r - la.r, dg = lb.g - la.g, db = lb.b - la.b;
            const float len2 = dr * dr + dg * dg + db * db;
            if (len2 <= 0) continue;
            const float t =
                ((lin.r - la.r) * dr + (lin.g - la.g) * dg + (lin.b - la.b) * db) / len2;
            const int share = static_cast<int>(std::lround(std::clamp(t, 0.0f, 1.0f) * 16));
            if (share <= 0 || share >= 16) continue;
            const float s = static_cast<float>(share) / 16;
            const Lab mix = oklab_of({la.r + s * dr, la.g + s * dg, la.b + s * db});
            const float spread = dist2(p.lab[near[i]], p.lab[near[j]]);
            const float cost = dist2(lab, mix) + 0.02f * spread * s * (1 - s);
            if (cost < best) {
                best = cost;
                e.near = p.rgb[near[i]];
                e.far = p.rgb[near[j]];
                e.share = static_cast<uint8_t>(share);
            }
        }
    return e;
}

uint32_t TermDither::shown(uint32_t rgb, unsigned x, unsigned y) {
    if (mode_ == TermColours::Truecolour) return rgb;
    const Entry& e = lookup(rgb);
    return kBayer[y & 3][x & 3] < e.share ? e.far : e.near;
}

} // namespace vpc
