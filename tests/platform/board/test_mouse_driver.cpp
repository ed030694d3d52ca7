// The mouse driver through interrupt 33h on a fresh board: reset and status, the show counter
// and the driver's own cursor, positions and their steps, ranges, and the event routine called
// as the mouse's hardware interrupt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/board/machine.h"
#include "platform/board/mouse_driver.h"
#include "platform/board/video.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"

using testing_support::TempDir;
using testing_support::test_config;

namespace {

struct Out {
    uint16_t ax, bx, cx, dx;
};

Out int33(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0,
          dos::event_routine routine = nullptr) {
    dos::REGS r{};
    dos::SREGS s{};
    r.x.ax = ax;
    r.x.bx = bx;
    r.x.cx = cx;
    r.x.dx = dx;
    s.es_routine = routine;
    dos::int86x(0x33, &r, &r, &s);
    return {r.x.ax, r.x.bx, r.x.cx, r.x.dx};
}

// A platform call that does nothing but be a safe point.
void safe_point() {
    dos::inp(0x80);
}

// What the event routine saw, call by call.
struct Call {
    uint16_t ax, bx, cx, dx;
    bool in_handler, iflag;
    bool operator==(const Call&) const = default;
};
std::vector<Call> g_calls;
int g_depth = 0, g_deepest = 0;
bool g_move_inside = false; // the routine gives the mouse another movement and waits a little

void routine(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    vpc::Machine& m = vpc::current();
    g_deepest = std::max(g_deepest, ++g_depth);
    g_calls.push_back({ax, bx, cx, dx, m.cpu.in_handler, m.cpu.iflag});
    if (g_move_inside) {
        g_move_inside = false;
        m.mouse->move(400, 300);
        for (int i = 0; i < 3; ++i)
            safe_point();
    }
    --g_depth;
}

std::string describe(const Call& c) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "AX=%04X BX=%04X CX=%d DX=%d", c.ax, c.bx, c.cx, c.dx);
    return buf;
}

class MouseDriverTest : public ::testing::Test {
protected:
    MouseDriverTest() {
        g_calls.clear();
        g_depth = g_deepest = 0;
        g_move_inside = false;
    }
    vpc::MouseInput& host() { return *m.mouse; }
    uint8_t attr(unsigned col, unsigned row) { return m.video->cell_attr(col, row); }
    TempDir dir;
    vpc::Machine m{test_config(dir.path())};
};

TEST(MouseDriverReset, ReportsTheDriverAsConfigured) {
    struct Case {
        bool mouse;
        uint16_t ax, bx;
    } cases[] = {{true, 0xFFFF, 2}, {false, 0x0000, 0x1234}};
    for (const auto& c : cases) {
        TempDir dir;
        auto cfg = test_config(dir.path());
        cfg.mouse = c.mouse;
        vpc::Machine m(cfg);
        const Out o = int33(0x0000, 0x1234);
        EXPECT_EQ(o.ax, c.ax) << "mouse " << c.mouse;
        EXPECT_EQ(o.bx, c.bx) << "mouse " << c.mouse;
        EXPECT_EQ(m.mouse != nullptr, c.mouse);
    }
}

TEST_F(MouseDriverTest, ResetCentresTheHiddenPointerOnTheWholeScreen) {
    int33(0x0004, 0, 8, 8);
    int33(0x0001);
    const Out o = int33(0x0000);
    EXPECT_EQ(o.ax, 0xFFFF);
    const Out pos = int33(0x0003);
    EXPECT_EQ(pos.cx, 320);
    EXPECT_EQ(pos.dx, 200) << "half of 25 rows of 16 lines";
    EXPECT_FALSE(m.mouse->pointer().shown);
    EXPECT_EQ(attr(1, 0), 0x07) << "the cursor drawn before the reset is gone";
    // The ranges are the whole screen again.
    host().move(639, 399);
    safe_point();
    const Out far = int33(0x0003);
    EXPECT_EQ(far.cx, 632);
    EXPECT_EQ(far.dx, 392);
}

// Where the pointer lands for a pixel of the screen, by the mode the driver was reset in.
TEST_F(MouseDriverTest, PositionsMoveInTheStepsOfTheResetMode) {
    struct Case {
        const char* what;
        uint8_t set_mode; // int 10h mode set before the reset
        int poke_mode;    // data area mode byte during the reset, -1: as the BIOS left it
        int px, py;       // the host's pixel
        uint16_t cx, dx;
    } cases[] = {
        {"text mode: steps of 8", 3, -1, 203, 37, 200, 32},
        {"text mode, the last pixel", 3, -1, 639, 399, 632, 392},
        {"reset while the data area says mode 6: single pixels", 3, 6, 203, 37, 203, 37},
        {"mode 13h: 640 units across, steps of 2", 0x13, -1, 101, 37, 202, 37},
        {"mode 13h, the last pixel", 0x13, -1, 319, 199, 638, 199},
    };
    for (const auto& c : cases) {
        dos::REGS r{};
        r.x.ax = c.set_mode;
        dos::int86(0x10, &r, &r);
        const uint8_t was = dos::peekb(0x40, 0x49);
        if (c.poke_mode >= 0) dos::pokeb(0x40, 0x49, static_cast<uint8_t>(c.poke_mode));
        int33(0x0000);
        dos::pokeb(0x40, 0x49, was);
        host().move(c.px, c.py);
        safe_point();
        const Out o = int33(0x0003);
        EXPECT_EQ(o.cx, c.cx) << c.what;
        EXPECT_EQ(o.dx, c.dx) << c.what;
    }
}

TEST_F(MouseDriverTest, RangesHoldThePointer) {
    struct Case {
        uint16_t h1, h2, v1, v2; // as given, either order
        int px, py;
        uint16_t cx, dx;
    } cases[] = {
        {16, 100, 8, 50, 0, 0, 16, 8},
        {100, 16, 50, 8, 639, 399, 96, 48},
        {0, 639, 0, 399, 320, 160, 320, 160},
    };
    for (const auto& c : cases) {
        int33(0x0000);
        int33(0x0007, 0, c.h1, c.h2);
        int33(0x0008, 0, c.v1, c.v2);
        host().move(c.px, c.py);
        safe_point();
        const Out o = int33(0x0003);
        EXPECT_EQ(o.cx, c.cx) << c.h1 << ".." << c.h2 << " to " << c.px;
        EXPECT_EQ(o.dx, c.dx) << c.v1 << ".." << c.v2 << " to " << c.py;
    }
    // Setting a range moves a pointer outside it in; set position obeys range and step.
    int33(0x0000);
    int33(0x0004, 0, 600, 300);
    int33(0x0007, 0, 0, 100);
    EXPECT_EQ(int33(0x0003).cx, 96);
    int33(0x0004, 0, 37, 1000);
    const Out o = int33(0x0003);
    EXPECT_EQ(o.cx, 32);
    EXPECT_EQ(o.dx, 392);
}

// The show counter: shown only at 0, never above it; each hide needs its show.
TEST_F(MouseDriverTest, ShowAndHideCountLikeTheDriver) {
    struct Case {
        const char* calls; // s = show, h = hide
        bool shown;
    } cases[] = {
        {"", false},   {"s", true},   {"ss", true},   {"sh", false},
        {"hs", false}, {"hss", true}, {"ssh", false}, {"shhss", true},
    };
    for (const auto& c : cases) {
        int33(0x0000);
        int33(0x0004, 0, 80, 48); // column 10, row 3
        for (const char* p = c.calls; *p; ++p)
            int33(*p == 's' ? 0x0001 : 0x0002);
        EXPECT_EQ(m.mouse->pointer().shown, c.shown) << c.calls;
        EXPECT_EQ(attr(10, 3), c.shown ? 0x70 : 0x07) << c.calls;
        EXPECT_EQ(m.video->cell_char(10, 3), ' ') << c.calls;
    }
}

TEST_F(MouseDriverTest, TheCursorFollowsThePointerAndGivesCellsBack) {
    dos::pokeb(0xB800, 2 * (3 * 80 + 10) + 1, 0x1E);
    int33(0x0004, 0, 80, 48);
    int33(0x0001);
    EXPECT_EQ(attr(10, 3), 0x61) << "(1E00h AND 77FFh) XOR 7700h";
    host().move(8 * 40, 16 * 12);
    safe_point();
    EXPECT_EQ(attr(10, 3), 0x1E) << "the old cell is back";
    EXPECT_EQ(attr(40, 12), 0x70);
    // A cell the program wrote over the cursor keeps what the program wrote.
    dos::pokeb(0xB800, 2 * (12 * 80 + 40) + 1, 0x4F);
    int33(0x0002);
    EXPECT_EQ(attr(40, 12), 0x4F);
    // Masks of its own: the character becomes 18h, the attribute stays.
    int33(0x000A, 0, 0xFF00, 0x0018);
    int33(0x0001);
    EXPECT_EQ(m.video->cell_char(40, 12), 0x18);
    EXPECT_EQ(attr(40, 12), 0x4F);
    int33(0x0002);
    EXPECT_EQ(m.video->cell_char(40, 12), ' ');
}

// The host's changes as the event routine sees them, with the mask it was installed with.
TEST_F(MouseDriverTest, TheEventRoutineGetsWhatItsMaskTakes) {
    struct Step {
        char what; // m move, d down, u up
        int a, b;  // pixel, or button
    };
    struct Case {
        const char* name;
        uint16_t mask;
        std::vector<Step> steps; // given together, then one safe point after another
        std::vector<Call> want;
    } cases[] = {
        {"a movement", 0x1F, {{'m', 100, 50}}, {{0x01, 0, 96, 48, true, false}}},
        {"a click where the pointer moved",
         0x1F,
         {{'m', 100, 50}, {'d', 0, 0}},
         {{0x03, 1, 96, 48, true, false}}},
        {"a right click",
         0x1F,
         {{'d', 1, 0}, {'u', 1, 0}},
         {{0x08, 2, 320, 200, true, false}, {0x10, 0, 320, 200, true, false}}},
        {"the middle button is not asked for", 0x1F, {{'d', 2, 0}, {'u', 2, 0}}, {}},
        {"the middle button asked for",
         0x60,
         {{'d', 2, 0}, {'u', 2, 0}},
         {{0x20, 4, 320, 200, true, false}, {0x40, 0, 320, 200, true, false}}},
        {"no movement within a step", 0x1F, {{'m', 322, 205}}, {}},
        {"movements still queued give one call",
         0x1F,
         {{'m', 8, 8}, {'m', 16, 16}, {'m', 24, 24}},
         {{0x01, 0, 24, 24, true, false}}},
        {"left presses only",
         0x02,
         {{'m', 100, 50}, {'d', 0, 0}, {'u', 0, 0}, {'d', 0, 0}},
         {{0x02, 1, 96, 48, true, false}, {0x02, 1, 96, 48, true, false}}},
        {"a press of a button held already is none",
         0x1F,
         {{'d', 0, 0}, {'d', 0, 0}},
         {{0x02, 1, 320, 200, true, false}}},
    };
    for (const auto& c : cases) {
        int33(0x0000);
        int33(0x000C, 0, c.mask, 0, routine);
        g_calls.clear();
        for (const auto& s : c.steps) {
            if (s.what == 'm')
                host().move(s.a, s.b);
            else
                host().button(s.a, s.what == 'd');
        }
        for (int i = 0; i < 8; ++i)
            safe_point();
        EXPECT_TRUE(host().settled()) << c.name;
        ASSERT_EQ(g_calls.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(g_calls[i], c.want[i])
                << c.name << ": got " << describe(g_calls[i]) << ", want " << describe(c.want[i]);
        // Back to no buttons held for the next case.
        for (int b = 0; b < 3; ++b)
            host().button(b, false);
        for (int i = 0; i < 8; ++i)
            safe_point();
    }
}

// One packet per safe point, only with the interrupt flag set, never inside a handler.
TEST_F(MouseDriverTest, TheRoutineRunsAsAnInterrupt) {
    int33(0x000C, 0, 0x1F, 0, routine);
    dos::disable();
    host().move(8, 16);
    host().button(0, true);
    host().button(0, false);
    for (int i = 0; i < 5; ++i)
        safe_point();
    EXPECT_TRUE(g_calls.empty()) << "interrupts are disabled";
    EXPECT_FALSE(host().settled());
    dos::enable();
    EXPECT_EQ(g_calls.size(), 1u) << "the first packet, at the safe point that enabled";
    EXPECT_FALSE(host().settled());
    safe_point();
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_TRUE(host().settled());
    safe_point();
    ASSERT_EQ(g_calls.size(), 2u) << "a move and a press are one packet";
    EXPECT_EQ(g_calls[0], (Call{0x03, 1, 8, 16, true, false}));
    EXPECT_EQ(g_calls[1], (Call{0x04, 0, 8, 16, true, false}));
    EXPECT_EQ(m.pic.isr(), 0) << "each interrupt ended with its end-of-interrupt";

    // A movement given while the routine runs is delivered after it has returned.
    g_calls.clear();
    g_move_inside = true;
    host().move(100, 100);
    for (int i = 0; i < 4; ++i)
        safe_point();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_deepest, 1) << "never nested";
    EXPECT_EQ(g_calls[1].cx, 400);
    EXPECT_EQ(g_calls[1].dx, 296);
}

TEST_F(MouseDriverTest, ResetRemovesTheRoutine) {
    int33(0x000C, 0, 0x1F, 0, routine);
    int33(0x0000);
    host().move(8, 8);
    host().button(0, true);
    safe_point();
    safe_point();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(int33(0x0003).bx, 1) << "the button is held all the same";
}

TEST_F(MouseDriverTest, ExchangeGivesTheOldRoutineBack) {
    int33(0x000C, 0, 0x1F, 0, routine);
    dos::REGS r{};
    dos::SREGS s{};
    r.x.ax = 0x0014;
    r.x.cx = 0x0002;
    s.es_routine = nullptr;
    dos::int86x(0x33, &r, &r, &s);
    EXPECT_EQ(r.x.cx, 0x1F);
    EXPECT_EQ(s.es_routine, routine);
    host().move(8, 8);
    safe_point();
    EXPECT_TRUE(g_calls.empty()) << "no routine installed now";
}

TEST_F(MouseDriverTest, PressAndReleaseDataCountSinceTheLastCall) {
    host().move(80, 32);
    host().button(1, true);
    safe_point();
    host().button(1, false);
    safe_point();
    host().move(160, 64);
    host().button(1, true);
    safe_point();
    safe_point();
    struct Case {
        uint16_t ax, button;
        Out want;
    } cases[] = {
        {5, 1, {2, 2, 160, 64}}, // two presses, the last at (160, 64); the right button held
        {5, 1, {2, 0, 160, 64}}, // counted again from 0
        {6, 1, {2, 1, 80, 32}},
        {5, 0, {2, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const Out o = int33(c.ax, c.button);
        EXPECT_EQ(o.ax, c.want.ax) << c.ax << " " << c.button;
        EXPECT_EQ(o.bx, c.want.bx) << c.ax << " " << c.button;
        EXPECT_EQ(o.cx, c.want.cx) << c.ax << " " << c.button;
        EXPECT_EQ(o.dx, c.want.dx) << c.ax << " " << c.button;
    }
}

} // namespace
