#include "tools/host/remap.h"

#include <algorithm>
#include <cmath>

#include "tools/host/linear_light.h"

namespace host {

namespace {

struct Lab {
    float L, a, b;
};

float lab_f(float t) {
    constexpr float d = 6.0f / 29;
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0f / 29;
}

// Linear-light sRGB in CIELAB, D65 white.
Lab to_lab(const float* c) {
    const float x = (0.4124564f * c[0] + 0.3575761f * c[1] + 0.1804375f * c[2]) / 0.95047f;
    const float y = 0.2126729f * c[0] + 0.7151522f * c[1] + 0.0721750f * c[2];
    const float z = (0.0193339f * c[0] + 0.1191920f * c[1] + 0.9503041f * c[2]) / 1.08883f;
    const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

struct Entry {
    Lab lab;
    int index;
};

float distance2(const Lab& x, const Lab& y) {
    const float dl = x.L - y.L, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

// The palette entry nearest to `t`: the search starts at the entries of about its lightness
// and goes out both ways until the difference in lightness alone is more than the nearest
// found, so that a pixel looks at a few dozen entries and not all of them.
int nearest(const std::vector<Entry>& by_l, const Lab& t) {
    const auto start = std::lower_bound(by_l.begin(), by_l.end(), t.L,
                                        [](const Entry& e, float l) { return e.lab.L < l; });
    ptrdiff_t up = start - by_l.begin(), down = up - 1;
    const ptrdiff_t n = static_cast<ptrdiff_t>(by_l.size());
    int best = by_l[static_cast<size_t>(std::min(up, n - 1))].index;
    float best_d = distance2(by_l[static_cast<size_t>(std::min(up, n - 1))].lab, t);
    while (up < n || down >= 0) {
        if (up < n) {
            const Entry& e = by_l[static_cast<size_t>(up)];
            const float dl = e.lab.L - t.L;
            if (dl * dl >= best_d) {
                up = n;
            } else {
                const float d = distance2(e.lab, t);
                if (d < best_d) best_d = d, best = e.index;
                ++up;
            }
        }
        if (down >= 0) {
            const Entry& e = by_l[static_cast<size_t>(down)];
            const float dl = t.L - e.lab.L;
            if (dl * dl >= best_d) {
                down = -1;
            } else {
                const float d = distance2(e.lab, t);
                if (d < best_d) best_d = d, best = e.index;
                --down;
            }
        }
    }
    return best;
}

} // namespace

std::vector<uint8_t> remap(const RgbaImage& fitted, const std::array<uint8_t, 768>& dac, int used,
                           float carry) {
    const std::array<float, 256>& lin = linear_table();
    const int w = fitted.width, h = fitted.height;
    used = std::clamp(used, 1, 256);
    // The palette in light, and in CIELAB in order of lightness for the search.
    std::vector<float> pal_lin(static_cast<size_t>(used) * 3);
    std::vector<Entry> by_l(static_cast<size_t>(used));
    for (int k = 0; k < used; ++k) {
        float* p = &pal_lin[static_cast<size_t>(k) * 3];
        for (int c = 0; c < 3; ++c)
            p[c] = lin[dac_to_8bit(dac[static_cast<size_t>(k) * 3 + c])];
        by_l[static_cast<size_t>(k)] = {to_lab(p), k};
    }
    std::sort(by_l.begin(), by_l.end(),
              [](const Entry& a, const Entry& b) { return a.lab.L < b.lab.L; });
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    // The error owed to this row and the next, one pixel of margin either side.
    const size_t stride = static_cast<size_t>(w + 2) * 3;
    std::vector<float> owed_rows(2 * stride, 0.0f);
    float* here = owed_rows.data();
    float* next = here + stride;
    for (int y = 0; y < h; ++y) {
        const bool forward = y % 2 == 0;
        const int step = forward ? 1 : -1;
        for (int i = 0; i < w; ++i) {
            const int x = forward ? i : w - 1 - i;
            const uint8_t* px = &fitted.rgba[(static_cast<size_t>(y) * w + x) * 4];
            float* owed = &here[static_cast<size_t>(x + 1) * 3];
            float want[3];
            for (int c = 0; c < 3; ++c)
                want[c] = std::clamp(lin[px[c]] + carry * owed[c], 0.0f, 1.0f);
            const Lab t = to_lab(want);
            const int best = nearest(by_l, t);
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(best);
            if (carry == 0) continue;
            // Floyd and Steinberg's shares: ahead, and below behind, below, below ahead.
            for (int c = 0; c < 3; ++c) {
                const float e = want[c] - pal_lin[static_cast<size_t>(best) * 3 + c];
                here[static_cast<size_t>(x + 1 + step) * 3 + c] += e * (7.0f / 16);
                next[static_cast<size_t>(x + 1 - step) * 3 + c] += e * (3.0f / 16);
                next[static_cast<size_t>(x + 1) * 3 + c] += e * (5.0f / 16);
                next[static_cast<size_t>(x + 1 + step) * 3 + c] += e * (1.0f / 16);
            }
        }
        std::swap(here, next);
        std::fill(next, next + stride, 0.0f);
    }
    return out;
}

} // namespace host
