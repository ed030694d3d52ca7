// The BIOS tick count and the moment of each tick, exact for any time a clock can give.
#include "platform/board/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/board/machine.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"

namespace {

constexpr uint64_t kDay = 86'400ULL * vpc::kNsPerSec;

struct TickCase {
    const char* what;
    uint64_t ns;
    uint64_t ticks;      // the count at ns
    uint64_t tick_start; // time_of_tick(ticks)
};

// Values worked out apart from the code: ticks = floor(floor(ns / 1000) × 1,193,182 /
// 65,536,000,000); a tick starts on the first whole microsecond at which it is reached.
constexpr TickCase kTicks[] = {
    {"the start", 0, 0, 0},
    {"just before tick 1", 54'925'999, 0, 0},
    {"tick 1", 54'926'000, 1, 54'926'000},
    {"one hour", 3'600 * vpc::kNsPerSec, 65'543, 3'599'975'568'000},
    {"179 days", 179 * kDay, 281'574'638, 15'465'599'947'006'000},
    {"180 days", 180 * kDay, 283'147'681, 15'551'999'964'814'000},
    {"a year", 365 * kDay, 574'160'576, 31'535'999'963'741'000},
    {"past 2^32 ticks (7.5 years)", 2'800 * kDay, 4'404'519'492, 241'919'999'989'702'000},
    {"UINT64_MAX / 2", UINT64_MAX / 2, 167'925'437'830, 9'223'372'036'811'551'000},
    {"UINT64_MAX / 2 + 1", UINT64_MAX / 2 + 1, 167'925'437'830, 9'223'372'036'811'551'000},
    {"UINT64_MAX", UINT64_MAX, 335'850'875'661, 18'446'744'073'678'028'000ULL},
};

TEST(BiosTicks, ExactForAnyTime) {
    for (const TickCase& c : kTicks) {
        const uint64_t t = vpc::ticks_at(c.ns);
        EXPECT_EQ(t, c.ticks) << c.what;
        EXPECT_EQ(vpc::time_of_tick(t), c.tick_start) << c.what;
        EXPECT_LE(vpc::time_of_tick(t), c.ns) << c.what;
        if (c.ns != UINT64_MAX) {
            EXPECT_LT(c.ns, vpc::time_of_tick(t + 1)) << c.what;
        }
    }
    // The tick after the last one a uint64_t of nanoseconds reaches never comes.
    EXPECT_EQ(vpc::time_of_tick(vpc::ticks_at(UINT64_MAX) + 1), vpc::kNever);
    EXPECT_EQ(vpc::time_of_tick(UINT64_MAX), vpc::kNever);
}

// Within the first 179 days the conversions give what the plain 64-bit formulas give.
TEST(BiosTicks, FirstHalfYearGivesThePlain64BitFormulas) {
    for (uint64_t ns = 0; ns < 178 * kDay; ns = ns * 3 + 987'654'321) {
        EXPECT_EQ(vpc::ticks_at(ns), (ns / 1000) * 1'193'182ULL / 65'536ULL / 1'000'000ULL) << ns;
        const uint64_t tick = vpc::ticks_at(ns);
        EXPECT_EQ(vpc::time_of_tick(tick),
                  (tick * 65'536ULL * 1'000'000ULL + 1'193'181ULL) / 1'193'182ULL * 1000ULL)
            << ns;
    }
}

// Every moment of a tick's first microseconds and the last before the next: the count steps
// exactly at time_of_tick.
TEST(BiosTicks, CountStepsAtTheMomentOfEachTick) {
    for (uint64_t tick : {1ULL, 2ULL, 1'193'181ULL, 1'193'182ULL, 1'193'183ULL, 281'574'639ULL,
                          4'294'967'296ULL, 167'925'437'831ULL}) {
        const uint64_t at = vpc::time_of_tick(tick);
        EXPECT_EQ(vpc::ticks_at(at), tick) << tick;
        EXPECT_EQ(vpc::ticks_at(at - 1), tick - 1) << tick;
    }
}

// What a program sees of it: INT 1Ah and the data area's dword give the count's low 32 bits
// after half a year and after the count has passed 2^32.
TEST(BiosTicks, TheBiosGivesTheCountAfterLongUptimes) {
    for (const TickCase& c : kTicks) {
        if (c.ns < 179 * kDay || c.ns > 2'800 * kDay) continue;
        testing_support::TempDir dir;
        vpc::Machine m{testing_support::test_config(dir.path())};
        static_cast<vpc::VirtualClock&>(m.clock()).set(c.ns);
        dos::REGS r{};
        r.h.ah = 0x00;
        dos::int86(0x1A, &r, &r);
        const auto low32 = static_cast<uint32_t>(c.ticks);
        EXPECT_EQ((static_cast<uint32_t>(r.x.cx) << 16) | r.x.dx, low32) << c.what;
        const uint32_t in_bda =
            dos::peek(0x40, 0x6C) | (static_cast<uint32_t>(dos::peek(0x40, 0x6E)) << 16);
        EXPECT_EQ(in_bda, low32) << c.what;
    }
}

} // namespace
