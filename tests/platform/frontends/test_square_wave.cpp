// The speaker's square wave: which tones it plays, for how many samples, at which pitch.
#include "platform/frontends/square_wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/named_case.h"
#include "support/square_runs.h"

namespace {

using testing_support::sample_runs;

// Samples run at 48 per millisecond, so the table's times turn into lengths by that factor: 200 ms
// is 9600 samples, and the lead of silence expected before a first tone is 2400.
constexpr unsigned kRate = 48000, kLead = 2400; // 50 ms
constexpr int16_t kHeight = 8000;

// One call on the wave under test. `op` decides which of the other fields play() reads; the rest
// stay at zero.
struct Step {
    char op; // 'T' tone (hz 0: off), 'B' beep, 'F' fill `n` samples
    unsigned hz = 0;
    uint64_t at_ms = 0;
    unsigned ms = 0, gap_ms = 0;
    size_t n = 0;
};
Step tone(unsigned hz, uint64_t at_ms) {
    return Step{'T', hz, at_ms};
}
Step beep(unsigned hz, unsigned ms, unsigned gap_ms, uint64_t at_ms) {
    return Step{'B', hz, at_ms, ms, gap_ms};
}
// The zeros stand for the pitch, time, length and gap, since aggregate initialisation goes by
// position and `n` is the last field.
Step fill(size_t n) {
    return Step{'F', 0, 0, 0, 0, n};
}

struct Expected {
    unsigned hz;   // 0: silence
    size_t length; // 0 on the last run: whatever is left
};

struct WaveCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Expected> runs;
};

NAMED_CASE_PRINTER(WaveCase, name)

std::vector<int16_t> play(const std::vector<Step>& steps, size_t tail = 60000) {
    // Runs the steps on one wave and returns all samples it gave, with `tail` more at the end. The
    // tail must outlast the sounds still waiting, or the closing silence is missing: the two beeps
    // need 2400 + 23232 + 768 + 23232 = 49632 of the 60000.
    vpc::SquareWave w(kRate, kLead, kHeight);
    std::vector<int16_t> out;
    auto take = [&](size_t n) {
        // The old size is kept as an offset, because resize() may move the samples and a pointer
        // taken before it would dangle.
        const size_t at = out.size();
        out.resize(at + n);
        w.fill(out.data() + at, n);
    };
    for (const Step& s : steps) {
        // Steps are written in milliseconds and the wave takes nanoseconds.
        if (s.op == 'T') w.tone(s.hz, s.at_ms * 1'000'000);
        if (s.op == 'B') w.beep(s.hz, s.ms, s.gap_ms, s.at_ms * 1'000'000);
        if (s.op == 'F') take(s.n);
    }
    take(tail);
    return out;
}

class SquareWaveRuns : public ::testing::TestWithParam<WaveCase> {};

TEST_P(SquareWaveRuns, PlaysEachToneForItsSamplesAtItsPitch) {
    const WaveCase& c = GetParam();
    const std::vector<int16_t> s = play(c.steps);
    const auto runs = sample_runs(s.data(), s.size());
    // Has to stop the test on a mismatch, as the loop below indexes both lists with the same `i`.
    ASSERT_EQ(runs.size(), c.runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& r = runs[i];
        const Expected& e = c.runs[i];
        EXPECT_EQ(r.sound, e.hz != 0) << "run " << i;
        if (e.length) {
            EXPECT_EQ(r.length, e.length) << "run " << i;
        }
        if (e.hz == 0) continue;
        // Every whole half period is half the pitch's period, to the sample.
        const double half = kRate / (2.0 * e.hz);
        // A half period that is no whole number of samples may only alternate between its two
        // neighbours: 440 Hz gives 54.5, so 54 or 55, while 1000 Hz gives exactly 24.
        EXPECT_GE(r.min_half, static_cast<size_t>(std::floor(half))) << "run " << i;
        EXPECT_LE(r.max_half, static_cast<size_t>(std::ceil(half))) << "run " << i;
        const double cycles = static_cast<double>(r.length) * e.hz / kRate;
        // The tolerance covers a run that ends within a cycle: the beep's 23232 samples at 896 Hz
        // hold 433.66 cycles.
        EXPECT_NEAR(r.highs, cycles, 1.0) << "run " << i;
        for (size_t k = r.start; k < r.start + r.length; ++k)
            ASSERT_TRUE(s[k] == kHeight || s[k] == -kHeight) << "sample " << k;
    }
}

// Where a fill comes before the stop, the samples already taken decide the length. After 20000,
// 17600 have sounded, so a stop at 500 ms still gives the full 24000; after 30000, 27600 have
// sounded, more than the 4800 of 100 ms, so the tone ends right there. In the dry case 7120
// samples of silence fill up the 10000 and a new lead of 2400 follows, 9520 in all. 30000 Hz lies
// above half the sample rate, so the whole output is one silent run.
INSTANTIATE_TEST_SUITE_P(
    Cases, SquareWaveRuns,
    ::testing::Values(
        WaveCase{"a tone of 440 Hz for 200 ms",
                 {tone(440, 0), tone(0, 200)},
                 {{0, kLead}, {440, 9600}, {0, 0}}},
        WaveCase{"the BIOS beep", {beep(896, 484, 16, 0)}, {{0, kLead}, {896, 23232}, {0, 0}}},
        WaveCase{"two beeps at once are heard one after the other",
                 {beep(896, 484, 16, 0), beep(896, 484, 16, 0)},
                 {{0, kLead}, {896, 23232}, {0, 768}, {896, 23232}, {0, 0}}},
        WaveCase{"the silence between two tones is kept",
                 {tone(440, 0), tone(0, 100), tone(880, 150), tone(0, 250)},
                 {{0, kLead}, {440, 4800}, {0, 2400}, {880, 4800}, {0, 0}}},
        WaveCase{"a tone ended after its samples began plays to its length",
                 {tone(440, 0), fill(20000), tone(0, 500)},
                 {{0, kLead}, {440, 24000}, {0, 0}}},
        WaveCase{"a tone ended later than its samples stops at once",
                 {tone(440, 0), fill(30000), tone(0, 100)},
                 {{0, kLead}, {440, 30000 - kLead}, {0, 0}}},
        WaveCase{"a tone after the samples ran dry starts behind a new lead",
                 {tone(440, 0), tone(0, 10), fill(10000), tone(1000, 1000), tone(0, 1010)},
                 {{0, kLead}, {440, 480}, {0, 10000 - kLead - 480 + kLead}, {1000, 480}, {0, 0}}},
        WaveCase{"a pitch above what the samples carry is silence",
                 {tone(30000, 0), tone(0, 100)},
                 {{0, 0}}}),
    testing_support::CaseName());

// A new pitch without a stop between: the second tone follows the first at once, each as long
// as it was held.
TEST(SquareWave, ANewPitchFollowsAtOnce) {
    const std::vector<int16_t> s = play({tone(440, 0), tone(880, 100), tone(0, 200)});
    // Each stretch is examined by itself, so a gap at the change of pitch would show up as an
    // extra run in one of them.
    const auto first = sample_runs(s.data() + kLead, 4800);
    const auto second = sample_runs(s.data() + kLead + 4800, 4800);
    const auto after = sample_runs(s.data() + kLead + 9600, 1000);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(first[0].sound);
    EXPECT_TRUE(second[0].sound);
    EXPECT_FALSE(after[0].sound);
    EXPECT_GE(first[0].min_half, 54u); // 48000 / 880
    EXPECT_LE(first[0].max_half, 55u);
    EXPECT_GE(second[0].min_half, 27u); // 48000 / 1760
    EXPECT_LE(second[0].max_half, 28u);
}

TEST(SquareWave, IdleOnceEverythingIsPlayed) {
    vpc::SquareWave w(kRate, kLead, kHeight);
    EXPECT_TRUE(w.idle());
    w.tone(440, 0);
    w.tone(0, 10'000'000);
    EXPECT_FALSE(w.idle());
    // The lead, the 10 ms tone and one sample more, so that the fill goes past the tone's last
    // sample.
    std::vector<int16_t> s(kLead + 480 + 1);
    w.fill(s.data(), s.size());
    EXPECT_TRUE(w.idle());
}

} // namespace
