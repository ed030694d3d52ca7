// The window's blink: when what a frame shows turns phase, and how often that wakes the
// window's thread.
#include "platform/frontends/window_frame.h"

#include <gtest/gtest.h>

#include "platform/board/clock.h"
#include "support/named_case.h"

namespace {

using vpc::kNever;
using vpc::WindowFrame;

struct BlinkCase {
    const char* name;
    bool text, cursor, blinking;
    bool blinks; // the window turns phases for it
};
NAMED_CASE_PRINTER(BlinkCase, name)

class WindowBlink : public ::testing::TestWithParam<BlinkCase> {};

WindowFrame frame(const BlinkCase& c) {
    WindowFrame f;
    f.text = c.text;
    f.cols = 80;
    f.rows = 25;
    f.cursor = c.cursor;
    if (c.blinking) f.blinking.push_back(WindowFrame::BlinkCell{3, 4, 0x0000AA});
    return f;
}

// A frame with something blinking turns phase at each time the window is given, and at no
// time between; the turns come at most four a second (each is a wake) and at least two (a
// blink that is seen as one). A frame with nothing blinking never needs a wake.
TEST_P(WindowBlink, TurnsAsTheFrameNeeds) {
    const BlinkCase& c = GetParam();
    const WindowFrame f = frame(c);
    // From a moment within a phase, and from one far on (a host up for weeks).
    for (const uint64_t start : {uint64_t{123'456'789}, uint64_t{3'000'000} * 1'000'000'001}) {
        SCOPED_TRACE(start);
        const uint64_t first = vpc::window_next_blink(f, start);
        if (!c.blinks) {
            EXPECT_EQ(first, kNever);
            continue;
        }
        ASSERT_NE(first, kNever);
        ASSERT_GT(first, start);
        uint64_t now = start;
        unsigned turns = 0;
        while (now < start + 10 * vpc::kNsPerSec) {
            const uint64_t next = vpc::window_next_blink(f, now);
            ASSERT_GT(next, now);
            const bool before = vpc::window_blink_on(next - 1);
            EXPECT_EQ(vpc::window_blink_on(now), before) << "a turn between wakes";
            EXPECT_EQ(vpc::window_blink_on(now + (next - now) / 2), before);
            EXPECT_NE(vpc::window_blink_on(next), before) << "a wake without a turn";
            if (now != start) {
                EXPECT_GE(next - now, vpc::kNsPerSec / 4) << "more than four turns a second";
                EXPECT_LE(next - now, vpc::kNsPerSec / 2) << "fewer than two turns a second";
            }
            now = next;
            ++turns;
        }
        EXPECT_GE(turns, 20u);
        EXPECT_LE(turns, 41u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WindowBlink,
    ::testing::Values(BlinkCase{"text with the cursor", true, true, false, true},
                      BlinkCase{"text with blinking characters", true, false, true, true},
                      BlinkCase{"text with both", true, true, true, true},
                      BlinkCase{"text with the cursor hidden", true, false, false, false},
                      BlinkCase{"graphics", false, false, false, false}),
    testing_support::CaseName());

} // namespace
