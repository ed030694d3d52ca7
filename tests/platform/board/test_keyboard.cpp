// The BIOS keyboard buffer and the DOS console input calls over it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/board/keyboard.h"
#include "platform/board/machine.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"

using testing_support::TempDir;
using testing_support::test_config;

TEST(KeyNames, MapToBiosCodes) {
    struct Case {
        const char* name;
        vpc::KeyCode code;
    } cases[] = {
        {"a", 0x1E61},   {"A", 0x1E41},       {"1", 0x0231},     {"Enter", 0x1C0D}, {"Esc", 0x011B},
        {"Tab", 0x0F09}, {"BackTab", 0x0F00}, {"Up", 0x4800},    {"F1", 0x3B00},    {"F12", 0x8600},
        {"C-c", 0x2E03}, {"A-x", 0x2D00},     {"Space", 0x3920}, {"Del", 0x5300},
    };
    for (const auto& c : cases) {
        vpc::KeyCode k = 0;
        ASSERT_TRUE(vpc::key_from_name(c.name, k)) << c.name;
        EXPECT_EQ(k, c.code) << c.name;
    }
    vpc::KeyCode k;
    EXPECT_FALSE(vpc::key_from_name("Hyper", k));
    EXPECT_FALSE(vpc::key_from_name("", k));
}

class Console : public ::testing::Test {
protected:
    TempDir dir;
    vpc::Machine m{test_config(dir.path())};
};

TEST_F(Console, ExtendedKeyReadsAsZeroThenScanCode) {
    struct Case {
        vpc::KeyCode key;
        std::vector<int> reads;
    } cases[] = {
        {0x4800, {0, 0x48}}, // Up
        {0x1E61, {'a'}},     //
        {0x48E0, {0, 0x48}}, // the grey Up: E0h with a scan code
        {0x00E0, {0xE0}},    // the character E0h typed on its own
        {0x3B00, {0, 0x3B}}, // F1
    };
    for (const auto& c : cases) {
        m.keyboard.push(c.key);
        for (int expected : c.reads) {
            ASSERT_TRUE(dos::kbhit()) << std::hex << c.key << " before " << expected;
            EXPECT_EQ(dos::getch(), expected) << std::hex << c.key;
        }
        EXPECT_FALSE(dos::kbhit()) << std::hex << c.key;
    }
}

// Keys typed faster than the program reads them wait on the host side up to a bound; beyond it
// they are refused, and those that wait still come in order.
TEST_F(Console, TheHostQueueIsBounded) {
    size_t taken = 0;
    while (m.keyboard.push(vpc::key_for_char(static_cast<uint8_t>('a' + taken % 26))) &&
           taken < 2 * vpc::Keyboard::kMaxQueued)
        ++taken;
    EXPECT_EQ(m.keyboard.queued(), vpc::Keyboard::kMaxQueued);
    EXPECT_EQ(m.keyboard.room(), 0u);
    EXPECT_LT(taken, 2 * vpc::Keyboard::kMaxQueued);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(dos::getch(), static_cast<int>('a' + i % 26)) << i;
    EXPECT_GT(m.keyboard.room(), 0u) << "reading made room";
}

TEST_F(Console, BiosBufferIsFedFromTheHostQueue) {
    for (int i = 0; i < 40; ++i)
        m.keyboard.push(vpc::key_for_char(static_cast<uint8_t>('a' + i % 26)));
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(dos::getch(), 'a' + i % 26) << i;
    dos::REGS r{};
    r.h.ah = 0x01;
    dos::int86(0x16, &r, &r);
    EXPECT_TRUE(r.x.flags & 0x40) << "ZF set: nothing waiting";
}

TEST_F(Console, CtrlCAtStatusCheckEndsTheProgram) {
    m.keyboard.push(vpc::kKeyCtrlC);
    // Function 07h does not look for Ctrl-C...
    EXPECT_EQ(dos::getch(), 3);
    // ...but the status call does, and calls INT 23h.
    m.keyboard.push(vpc::kKeyCtrlC);
    try {
        (void)dos::kbhit();
        FAIL() << "Ctrl-C was not acted on";
    } catch (const vpc::Terminated& t) {
        EXPECT_EQ(t.code, 130);
    }
}

namespace {
int g_breaks = 0;
void count_break() {
    ++g_breaks;
}
} // namespace

TEST_F(Console, StatusCheckTakesEveryCtrlCAtTheHead) {
    // With the program's own Ctrl-C handler in place, two Ctrl-Cs are both taken by one
    // status call, and what follows them is what it reports.
    g_breaks = 0;
    dos::setvect(0x23, count_break);
    m.keyboard.push(vpc::kKeyCtrlC);
    m.keyboard.push(vpc::kKeyCtrlC);
    EXPECT_FALSE(dos::kbhit());
    EXPECT_EQ(g_breaks, 2);
    m.keyboard.push(vpc::kKeyCtrlC);
    m.keyboard.push(0x1E61);
    EXPECT_TRUE(dos::kbhit());
    EXPECT_EQ(g_breaks, 3);
    EXPECT_EQ(dos::getch(), 'a');
}

TEST_F(Console, KeyReadWaitsWhileTheMachineRuns) {
    // A key read with nothing typed keeps the machine going; with nothing scheduled at all
    // the virtual clock has nowhere to go.
    EXPECT_THROW(dos::getch(), vpc::Stalled);
}
