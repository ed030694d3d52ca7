// Safe points, interrupt delivery and the idle rule, through the programs' own calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/board/idle_rule.h"
#include "platform/board/machine.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"

using testing_support::TempDir;
using testing_support::test_config;

namespace {

std::vector<int> g_order;
bool g_nested_seen = false;

void irq3_handler() {
    g_order.push_back(3);
    vpc::current().set_irq(3, false);
    dos::outp(0x20, 0x20);
}
void irq4_handler() {
    g_order.push_back(4);
    // A safe point inside a handler delivers nothing, even with IRQ 3 pending and the flag set.
    const size_t before = g_order.size();
    vpc::current().set_irq(3, true);
    dos::enable();
    (void)dos::inp(0x80);
    if (g_order.size() != before) g_nested_seen = true;
    vpc::current().set_irq(4, false);
    dos::outp(0x20, 0x20);
}
int g_sticky = 0;
void sticky_handler() { // serves nothing: the line stays high
    ++g_sticky;
    dos::outp(0x20, 0x20);
}

// A handler on a slow host: the host's clock runs on between its safe points.
std::vector<uint64_t> g_handler_times;
void slow_handler() {
    auto& m = vpc::current();
    g_handler_times.push_back(m.now());
    static_cast<vpc::VirtualClock&>(m.clock()).advance(300'000);
    (void)dos::inp(0x80);
    g_handler_times.push_back(m.now());
    m.set_irq(4, false);
    dos::outp(0x20, 0x20);
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_order.clear();
        g_nested_seen = false;
        g_sticky = 0;
    }
    TempDir dir;
    vpc::Machine m{test_config(dir.path())};
};

// A platform call with no machine (before one is made, after it ended) says so instead of
// following a null pointer.
TEST(NoMachine, APlatformCallWithoutAMachineIsAClearError) {
    ASSERT_FALSE(vpc::has_current());
    EXPECT_THROW((void)dos::inp(0x80), vpc::NoMachine);
    {
        TempDir dir;
        vpc::Machine m{test_config(dir.path())};
        EXPECT_EQ(dos::inp(0x80), 0xFF);
    }
    try {
        dos::enable();
        ADD_FAILURE() << "no error after the machine ended";
    } catch (const vpc::NoMachine& e) {
        EXPECT_NE(std::string(e.what()).find("no machine running"), std::string::npos) << e.what();
    }
}

TEST_F(MachineTest, StartsAsTheBiosLeavesIt) {
    EXPECT_EQ(m.pic.imr(), 0xB8);
    EXPECT_TRUE(m.cpu.iflag);
    EXPECT_EQ(m.bda.video_mode(), 3);
    EXPECT_EQ(m.bda.cursor_col(), 0);
    EXPECT_EQ(m.bda.cursor_row(), 0);
    // Vector 48h returns at once; a call through it changes nothing.
    dos::REGS r{};
    r.x.ax = 0x1234;
    dos::int86(0x48, &r, &r);
    EXPECT_EQ(r.x.ax, 0x1234);
    // 23h is DOS's Ctrl-C handler, which ends the program.
    try {
        dos::int86(0x23, &r, &r);
        FAIL() << "INT 23h returned";
    } catch (const vpc::Terminated& t) {
        EXPECT_EQ(t.code, 130);
    }
}

TEST_F(MachineTest, DeliversOneHandlerPerSafePointByPriority) {
    dos::setvect(0x0B, irq3_handler);
    dos::setvect(0x0C, irq4_handler);
    dos::outp(0x21, 0xA0); // IRQ 3 and 4 unmasked
    m.set_irq(4, true);
    m.set_irq(3, true);
    (void)dos::inp(0x80);
    EXPECT_EQ(g_order, std::vector<int>{3});
    (void)dos::inp(0x80);
    EXPECT_EQ(g_order, (std::vector<int>{3, 4}));
}

TEST_F(MachineTest, HandlersDoNotNest) {
    dos::setvect(0x0B, irq3_handler);
    dos::setvect(0x0C, irq4_handler);
    dos::outp(0x21, 0xA0);
    m.set_irq(4, true);
    (void)dos::inp(0x80); // IRQ 4's handler runs; IRQ 3 rises while it runs
    ASSERT_EQ(g_order, std::vector<int>{4});
    dos::disable();
    (void)dos::inp(0x80);
    EXPECT_EQ(g_order, std::vector<int>{4}) << "the flag is clear";
    dos::enable(); // the first safe point with the flag set delivers
    EXPECT_EQ(g_order, (std::vector<int>{4, 3}));
    EXPECT_FALSE(g_nested_seen);
}

// The machine's time stands still inside a handler, however slowly the host runs it (a
// character that arrived meanwhile would overrun the one it is taking), and goes on once the
// handler has returned.
TEST_F(MachineTest, AHandlersTimeStandsStillWhileTheHostRunsOn) {
    g_handler_times.clear();
    dos::setvect(0x0C, slow_handler);
    dos::outp(0x21, 0xA8);
    m.set_irq(4, true);
    (void)dos::inp(0x80);
    ASSERT_EQ(g_handler_times.size(), 2u);
    EXPECT_EQ(g_handler_times[1], g_handler_times[0]) << "the time moved inside the handler";
    (void)dos::inp(0x80);
    EXPECT_GE(m.now(), g_handler_times[0] + 300'000) << "the main line catches up";
}

TEST_F(MachineTest, LevelStillHighAfterEoiRequestsAgain) {
    dos::setvect(0x0C, sticky_handler);
    dos::outp(0x21, 0xA8);
    m.set_irq(4, true);
    for (int i = 0; i < 3; ++i)
        (void)dos::inp(0x80);
    EXPECT_EQ(g_sticky, 3);
    m.set_irq(4, false);
    (void)dos::inp(0x80);
    EXPECT_EQ(g_sticky, 3);
    m.set_irq(4, true); // masked lines are not delivered
    dos::outp(0x21, 0xFF);
    (void)dos::inp(0x80);
    EXPECT_EQ(g_sticky, 3);
}

TEST_F(MachineTest, UnclaimedPortsAndTrace) {
    std::vector<std::tuple<uint16_t, uint8_t, bool>> seen;
    m.ports.trace = [&](uint16_t p, uint8_t v, bool w) { seen.emplace_back(p, v, w); };
    EXPECT_EQ(dos::inp(0x2F9), 0xFF);
    dos::outpw(0x3F8, 0x1234);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_tuple(uint16_t{0x2F9}, uint8_t{0xFF}, false));
    EXPECT_EQ(seen[1], std::make_tuple(uint16_t{0x3F8}, uint8_t{0x34}, true));
    EXPECT_EQ(seen[2], std::make_tuple(uint16_t{0x3F9}, uint8_t{0x12}, true));
}

TEST_F(MachineTest, VirtualClockJumpsThroughWaits) {
    const long start = dos::time(nullptr);
    long now = start;
    while (now - start <= 3)
        now = dos::time(nullptr);
    EXPECT_EQ(now - start, 4);
    EXPECT_GE(m.now(), 3 * vpc::kNsPerSec);
    EXPECT_LE(m.now(), 5 * vpc::kNsPerSec);
    dos::REGS r{};
    int86(0x1A, &r, &r);
    const uint32_t t0 = (static_cast<uint32_t>(r.x.cx) << 16) | r.x.dx;
    dos::delay(1000);
    int86(0x1A, &r, &r);
    const uint32_t t1 = (static_cast<uint32_t>(r.x.cx) << 16) | r.x.dx;
    EXPECT_NEAR(static_cast<double>(t1 - t0), 18.2, 1.0);
}

TEST_F(MachineTest, SpinWithNothingScheduledStalls) {
    EXPECT_THROW(
        {
            for (int i = 0; i < 100000; ++i)
                (void)dos::kbhit();
        },
        vpc::Stalled);
}

// Reading the same bytes again counts as waiting only outside display memory: a program
// polling the data area is waiting, one reading glyphs and cells again while it draws is not.
TEST_F(MachineTest, RereadingDisplayMemoryIsNoWait) {
    struct Case {
        const char* what;
        uint16_t seg, off;
        bool waits;
    };
    const Case cases[] = {
        {"the keyboard flags in the data area", 0x0040, 0x0017, true},
        {"a glyph through A000h", 0xA000, 0x0400, false},
        {"a text cell at B800h", 0xB800, 0x0000, false},
    };
    for (const Case& c : cases) {
        const uint64_t before = m.waits_seen();
        for (int i = 0; i < 200; ++i) {
            (void)dos::peekb(c.seg, c.off);
            (void)dos::peek(c.seg, c.off);
        }
        EXPECT_EQ(m.waits_seen() > before, c.waits) << c.what;
    }
}

TEST_F(MachineTest, ConventionalMemoryRunsOut) {
    void* big = dos::malloc(400 * 1024);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(dos::malloc(400 * 1024), nullptr);
    dos::free(big);
    void* again = dos::calloc(400, 1024);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(again)[1000], 0);
    dos::free(again);
}

} // namespace

// A credit that reached its cap is followed by a few bounded sleeps, each twice as long as the
// one before, in case the program is still taking a backlog longer than the credit stood
// for; the next input ends them, since it buys the program credit of its own. A credit that
// never reached its cap is followed by none.
TEST(InputCredit, BoundedSleepsFollowOnlyACappedCreditAndEndWithTheNextInput) {
    using vpc::InputCredit;
    const auto run_out = [](InputCredit& c, uint32_t inputs) {
        for (uint32_t k = 0; k < inputs; ++k)
            c.bought();
        c.spend(InputCredit::kMax);
        EXPECT_FALSE(c.left());
    };
    InputCredit capped;
    run_out(capped, InputCredit::kMax / InputCredit::kPerInput + 1);
    uint64_t bound = InputCredit::kFirstBound;
    for (unsigned k = 0; k < InputCredit::kShortSleeps; ++k, bound *= 2)
        EXPECT_EQ(capped.sleep_bound(), bound) << k;
    EXPECT_EQ(capped.sleep_bound(), InputCredit::kNoBound) << "after the last bounded sleep";

    InputCredit ended;
    run_out(ended, InputCredit::kMax / InputCredit::kPerInput + 1);
    EXPECT_EQ(ended.sleep_bound(), InputCredit::kFirstBound);
    ended.bought();
    EXPECT_TRUE(ended.left());
    ended.spend(InputCredit::kPerInput);
    EXPECT_EQ(ended.sleep_bound(), InputCredit::kNoBound) << "input came again";

    InputCredit small;
    run_out(small, 100);
    EXPECT_EQ(small.sleep_bound(), InputCredit::kNoBound);
}

// A waiting program whose next event is nearer than a sleep is worth has its time moved there
// at once, instead of spinning until the host's clock gets there (here the host's clock stands
// still, as it nearly does for a spin of a few microseconds): the event comes within a few
// spin checks, and the machine's time leads the host's by less than kSpinFor.
TEST(Scheduler, ANearEventIsJumpedToNotSpunFor) {
    struct StillClock final : vpc::Clock {
        uint64_t now() override { return 5'000'000; }
        int64_t epoch_at_start() const override { return 0; }
    };
    struct Due final : vpc::Peripheral {
        uint64_t at = 5'010'000;
        bool fired = false;
        void advance(uint64_t now) override {
            if (now >= at) fired = true;
        }
        uint64_t deadline() const override { return fired ? vpc::kNever : at; }
    };
    vpc::Cpu cpu;
    vpc::Pic8259 pic;
    vpc::Scheduler s(cpu, pic, std::make_unique<StillClock>(), true);
    Due due;
    s.attach(&due);
    for (unsigned k = 0; k < 8 * vpc::Scheduler::kSpinCheck && !due.fired; ++k) {
        s.enter();
        s.leave_input(0x10000 | 0x60, 0); // the same read, returning the same, as a wait does
    }
    EXPECT_TRUE(due.fired) << "the program spun waiting for an event 10 us away";
    EXPECT_EQ(s.now(), due.at);
    s.detach(&due);
}

// A chain of near events that wake nobody but the last (a FIFO's time-outs handing over one
// byte each) is jumped through one event at a time: no sleep, and the machine's time ends at
// the chain's last event, ahead of the host's (which stands still here).
TEST(Scheduler, AChainOfNearEventsIsJumpedThrough) {
    struct StillClock final : vpc::Clock {
        uint64_t now() override { return 5'000'000; }
        int64_t epoch_at_start() const override { return 0; }
    };
    struct Chain final : vpc::Peripheral {
        unsigned fired = 0;
        uint64_t at(unsigned k) const { return 5'030'000 + k * 35'000; }
        void advance(uint64_t now) override {
            while (fired < 7 && now >= at(fired))
                ++fired;
        }
        uint64_t deadline() const override { return fired < 7 ? at(fired) : vpc::kNever; }
        uint64_t wake_deadline() const override { return fired < 7 ? at(6) : vpc::kNever; }
    };
    vpc::Cpu cpu;
    vpc::Pic8259 pic;
    vpc::Scheduler s(cpu, pic, std::make_unique<StillClock>(), true);
    Chain chain;
    s.attach(&chain);
    for (unsigned k = 0; k < 64 * vpc::Scheduler::kSpinCheck && chain.fired < 7; ++k) {
        s.enter();
        s.leave_input(0x10000 | 0x60, 0);
    }
    EXPECT_EQ(chain.fired, 7u) << "the program slept or spun through a chain 35 us apart";
    EXPECT_EQ(s.now(), chain.at(6));
    EXPECT_EQ(s.sleeps(), 0u);
    EXPECT_LE(s.now() - 5'000'000, vpc::Scheduler::kMaxLead);
    s.detach(&chain);
}
