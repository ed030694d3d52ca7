// The 8254 by register sequence against the data sheet: each mode's OUT and count clock by
// clock, the latch and read-back commands, the gate, BCD and the byte orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chips/pit8254.h"

using vpc::Pit8254;

namespace {

// The first nanosecond at which the timer's clock count reaches `tick`.
uint64_t ns_at(uint64_t tick) {
    return (tick * 1'000'000'000ULL + Pit8254::kClockHz - 1) / Pit8254::kClockHz;
}

// Counter 2's count through the counter latch command (LSB then MSB).
uint16_t latched_count(Pit8254& p) {
    p.write(Pit8254::kControl, 0x80);
    const uint8_t lo = p.read(2);
    return static_cast<uint16_t>(lo | p.read(2) << 8);
}

struct Sample {
    uint64_t tick;
    bool out;
    uint16_t count;
};

struct ModeCase {
    const char* name;
    uint8_t control; // for counter 2, LSB then MSB
    uint16_t count;
    int64_t trigger; // the clock of the gate's rising edge; -1: the gate stays high
    std::vector<Sample> samples;
};

TEST(Pit8254, EachModeCountsAndDrivesOut) {
    const ModeCase cases[] = {
        {"mode 0: high at the terminal count, counting on",
         0xB0,
         5,
         -1,
         {{0, false, 5}, {4, false, 1}, {5, true, 0}, {6, true, 0xFFFF}, {100, true, 0xFFA1}}},
        {"mode 1: low from the trigger to the terminal count",
         0xB2,
         3,
         10,
         {{0, true, 0}, {9, true, 0}, {10, false, 3}, {12, false, 1}, {13, true, 0}}},
        {"mode 2: low for the clock at count 1, then reloads",
         0xB4,
         4,
         -1,
         {{0, true, 4}, {2, true, 2}, {3, false, 1}, {4, true, 4}, {7, false, 1}, {8, true, 4}}},
        {"mode 3, even count: half high, half low, down by two",
         0xB6,
         4,
         -1,
         {{0, true, 4}, {1, true, 2}, {2, false, 4}, {3, false, 2}, {4, true, 4}}},
        {"mode 3, odd count: high one clock longer",
         0xB6,
         5,
         -1,
         {{0, true, 5}, {2, true, 1}, {3, false, 5}, {4, false, 3}, {5, true, 5}}},
        {"mode 4: low for the one clock of the terminal count",
         0xB8,
         3,
         -1,
         {{0, true, 3}, {2, true, 1}, {3, false, 0}, {4, true, 0xFFFF}}},
        {"mode 5: the strobe counts from the trigger",
         0xBA,
         2,
         10,
         {{5, true, 0}, {10, true, 2}, {11, true, 1}, {12, false, 0}, {13, true, 0xFFFF}}},
        {"mode 6 is mode 2", 0xBC, 4, -1, {{3, false, 1}, {4, true, 4}}},
        {"a count of 0 is 65536", 0xB4, 0, -1, {{0, true, 0}, {1, true, 0xFFFF}}},
        {"BCD: 10 counts in decimal", 0xB1, 0x0010, -1, {{3, false, 0x0007}, {10, true, 0x0000}}},
    };
    for (const auto& c : cases) {
        Pit8254 p;
        if (c.trigger >= 0) p.set_gate(2, false);
        p.write(Pit8254::kControl, c.control);
        p.write(2, static_cast<uint8_t>(c.count));
        p.write(2, static_cast<uint8_t>(c.count >> 8));
        for (const auto& s : c.samples) {
            if (c.trigger >= 0 && !p.gate(2) && static_cast<int64_t>(s.tick) >= c.trigger) {
                p.advance(ns_at(static_cast<uint64_t>(c.trigger)));
                p.set_gate(2, true);
            }
            p.advance(ns_at(s.tick));
            ASSERT_EQ(p.clock(), s.tick);
            EXPECT_EQ(p.out(2), s.out) << c.name << ", clock " << s.tick;
            if (c.trigger < 0 || static_cast<int64_t>(s.tick) >= c.trigger) {
                EXPECT_EQ(latched_count(p), s.count) << c.name << ", clock " << s.tick;
            }
        }
    }
}

TEST(Pit8254, ALatchHoldsUntilReadWhole) {
    Pit8254 p;
    p.write(Pit8254::kControl, 0xB4);
    p.write(2, 100);
    p.write(2, 0);
    p.advance(ns_at(10));
    p.write(Pit8254::kControl, 0x80);
    p.write(Pit8254::kControl, 0x80); // a second latch before the read changes nothing
    p.advance(ns_at(30));
    EXPECT_EQ(p.read(2), 90);
    p.advance(ns_at(40));
    EXPECT_EQ(p.read(2), 0) << "the MSB of the latched count";
    EXPECT_EQ(p.read(2), 60) << "the latch is gone: the count now";
}

TEST(Pit8254, ReadBackGivesStatusThenCount) {
    Pit8254 p;
    p.write(Pit8254::kControl, 0xB6);
    p.write(Pit8254::kControl, 0xE8); // status of counter 2
    EXPECT_EQ(p.read(2), 0xF6) << "OUT high, null count, LSB/MSB, mode 3";
    p.write(2, 0x34);
    p.write(2, 0x12);
    p.advance(ns_at(3));
    p.write(Pit8254::kControl, 0xC8); // count and status of counter 2
    EXPECT_EQ(p.read(2), 0xB6) << "the count is in the counter now";
    EXPECT_EQ(p.read(2), 0x2E) << "0x1234 - 2 x 3";
    EXPECT_EQ(p.read(2), 0x12);
}

TEST(Pit8254, ByteOrdersAsProgrammed) {
    struct Case {
        uint8_t control;
        uint8_t byte;
        uint16_t count;
    } cases[] = {{0x94, 0x40, 0x0040}, {0xA4, 0x02, 0x0200}};
    for (const auto& c : cases) {
        Pit8254 p;
        p.write(Pit8254::kControl, c.control);
        p.write(2, c.byte);
        EXPECT_EQ(p.period(2), c.count) << std::hex << unsigned{c.control};
        EXPECT_EQ(p.read(2), c.byte) << "read back the same one byte";
    }
}

TEST(Pit8254, TheGateStopsAndRestarts) {
    Pit8254 p;
    p.write(Pit8254::kControl, 0xB6);
    p.write(2, 10);
    p.write(2, 0);
    p.advance(ns_at(7)); // in the low half
    EXPECT_FALSE(p.out(2));
    p.set_gate(2, false);
    EXPECT_TRUE(p.out(2)) << "mode 3: a low gate sets OUT high";
    EXPECT_EQ(p.period(2), 0u);
    p.advance(ns_at(50));
    EXPECT_EQ(latched_count(p), 6) << "held";
    p.set_gate(2, true);
    p.advance(ns_at(52));
    EXPECT_EQ(latched_count(p), 6) << "a new period from the rising edge: 10 - 2 x 2";

    // Mode 0: the gate suspends, the count goes on where it stood.
    p.write(Pit8254::kControl, 0xB0);
    p.write(2, 20);
    p.write(2, 0);
    p.advance(ns_at(60));
    p.set_gate(2, false);
    p.advance(ns_at(90));
    EXPECT_EQ(latched_count(p), 12);
    p.set_gate(2, true);
    p.advance(ns_at(95));
    EXPECT_EQ(latched_count(p), 7);
}

TEST(Pit8254, NewCountsTakeEffectAsTheModeSays) {
    Pit8254 p;
    // Mode 2: at the end of the current period.
    p.write(Pit8254::kControl, 0xB4);
    p.write(2, 10);
    p.write(2, 0);
    p.advance(ns_at(3));
    p.write(2, 4);
    p.write(2, 0);
    EXPECT_EQ(p.period(2), 4u);
    p.advance(ns_at(9));
    EXPECT_EQ(latched_count(p), 1) << "the old period runs out";
    p.advance(ns_at(10));
    EXPECT_EQ(latched_count(p), 4);
    p.advance(ns_at(14));
    EXPECT_EQ(latched_count(p), 4);
    // Mode 0: the first byte stops the counter with OUT low, the second starts it again.
    p.write(Pit8254::kControl, 0xB0);
    p.write(2, 3);
    p.write(2, 0);
    p.advance(ns_at(20));
    EXPECT_TRUE(p.out(2));
    p.write(2, 5);
    EXPECT_FALSE(p.out(2));
    p.advance(ns_at(30));
    EXPECT_FALSE(p.out(2)) << "stopped";
    p.write(2, 0);
    p.advance(ns_at(35));
    EXPECT_TRUE(p.out(2));
}

} // namespace
