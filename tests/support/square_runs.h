// Sound samples read back as what they hold: runs of silence and runs of a square wave, each
// with its length and the lengths of the wave's half periods, so a test can say which tone
// played and for how long.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

struct SampleRun {
    bool sound = false;
    size_t start = 0, length = 0;
    unsigned highs = 0;                       // half periods above zero (one per cycle begun)
    size_t min_half = SIZE_MAX, max_half = 0; // over the whole half periods (not the last)
};

inline std::vector<SampleRun> sample_runs(const int16_t* s, size_t n) {
    std::vector<SampleRun> runs;
    size_t i = 0;
    while (i < n) {
        SampleRun r;
        r.start = i;
        r.sound = s[i] != 0;
        if (!r.sound) {
            while (i < n && s[i] == 0)
                ++i;
        } else {
            // Half periods: stretches of one sign, until a zero sample ends the run.
            size_t half_start = i;
            while (i < n && s[i] != 0) {
                const bool high = s[i] > 0;
                if (i == half_start && high) ++r.highs;
                ++i;
                if (i >= n || s[i] == 0 || (s[i] > 0) != high) {
                    if (i < n && s[i] != 0) {
                        r.min_half = std::min(r.min_half, i - half_start);
                        r.max_half = std::max(r.max_half, i - half_start);
                    }
                    half_start = i;
                }
            }
        }
        r.length = i - r.start;
        runs.push_back(r);
    }
    return runs;
}

// Only the runs of sound.
inline std::vector<SampleRun> sound_runs(const int16_t* s, size_t n) {
    std::vector<SampleRun> out;
    for (const auto& r : sample_runs(s, n))
        if (r.sound) out.push_back(r);
    return out;
}

} // namespace testing_support
