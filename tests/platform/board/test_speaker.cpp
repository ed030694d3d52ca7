// The speaker on a fresh board: counter 2 of the timer and port B make tones, by the ports, by
// sound() and nosound(), and from inside the mouse driver's interrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/board/machine.h"
#include "platform/board/mouse_driver.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"
#include "support/mouse_calls.h"

using testing_support::TempDir;
using testing_support::test_config;

namespace {

std::vector<vpc::MachineEvent> tones(vpc::Machine& m) {
    std::vector<vpc::MachineEvent> out;
    for (const auto& e : m.take_events())
        if (e.kind == vpc::MachineEvent::Tone) out.push_back(e);
    return out;
}

// The full-queue tone as a program makes it through the hardware.
void tone_by_ports(unsigned count, unsigned ms) {
    dos::outp(0x43, 0xB6);
    dos::outp(0x42, static_cast<uint8_t>(count));
    dos::outp(0x42, static_cast<uint8_t>(count >> 8));
    dos::outp(0x61, static_cast<uint8_t>(dos::inp(0x61) | 0x03));
    dos::delay(ms);
    dos::outp(0x61, static_cast<uint8_t>(dos::inp(0x61) & ~0x03));
}

class SpeakerTest : public ::testing::Test {
protected:
    TempDir dir;
    vpc::Machine m{test_config(dir.path())};
};

TEST_F(SpeakerTest, PortsAndSoundGiveTheSameTone) {
    tone_by_ports(678, 10);
    auto by_ports = tones(m);
    ASSERT_EQ(by_ports.size(), 1u);
    EXPECT_EQ(by_ports[0].hz, 1760u);
    EXPECT_EQ(by_ports[0].ms, 10u);

    std::vector<std::pair<uint16_t, uint8_t>> writes;
    m.ports.trace = [&](uint16_t port, uint8_t v, bool write) {
        // Of port B, the bits that switch the speaker: the rest is written back as read.
        if (write) writes.emplace_back(port, port == 0x61 ? v & 0x03 : v);
    };
    dos::sound(1760);
    dos::delay(10);
    dos::nosound();
    m.ports.trace = nullptr;
    auto by_sound = tones(m);
    ASSERT_EQ(by_sound.size(), 1u);
    EXPECT_EQ(by_sound[0].hz, 1760u);
    EXPECT_EQ(by_sound[0].ms, 10u);
    const std::vector<std::pair<uint16_t, uint8_t>> want = {
        {0x43, 0xB6}, {0x42, 0xA6}, {0x42, 0x02}, {0x61, 0x03}, {0x61, 0x00}};
    EXPECT_EQ(writes, want) << "counter 2 in mode 3 with the nearest count, then port B";
}

// Only counter 2 running a wave, with its gate and the speaker both on, sounds.
TEST_F(SpeakerTest, OnlyAWaveWithGateAndSpeakerOnSounds) {
    struct Case {
        const char* name;
        uint8_t control; // for counter 2; 0: left as the BIOS programmed it
        uint16_t count;
        uint8_t port_b;
        unsigned hz; // 0: no tone
    } cases[] = {
        {"the BIOS's own count", 0, 0, 0x03, 896},
        {"gate and speaker", 0xB6, 2711, 0x03, 440},
        {"gate alone", 0xB6, 2711, 0x01, 0},
        {"speaker alone", 0xB6, 2711, 0x02, 0},
        {"a rate generator hums too", 0xB4, 1193, 0x03, 1000},
        {"a one-shot count makes no tone", 0xB0, 1193, 0x03, 0},
    };
    for (const auto& c : cases) {
        if (c.control) {
            dos::outp(0x43, c.control);
            dos::outp(0x42, static_cast<uint8_t>(c.count));
            dos::outp(0x42, static_cast<uint8_t>(c.count >> 8));
        }
        dos::outp(0x61, c.port_b);
        dos::delay(50);
        dos::outp(0x61, 0x00);
        const auto t = tones(m);
        if (c.hz == 0) {
            EXPECT_TRUE(t.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(t.size(), 1u) << c.name;
        EXPECT_EQ(t[0].hz, c.hz) << c.name;
        EXPECT_EQ(t[0].ms, 50u) << c.name;
    }
}

TEST_F(SpeakerTest, ANewCountChangesTheTone) {
    dos::sound(440);
    dos::delay(20);
    dos::sound(880);
    dos::delay(30);
    dos::nosound();
    const auto t = tones(m);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].hz, 440u);
    EXPECT_EQ(t[0].ms, 20u);
    EXPECT_EQ(t[1].hz, 880u);
    EXPECT_EQ(t[1].ms, 30u);
}

TEST_F(SpeakerTest, PortBReadsBackWithTimerBits) {
    dos::outp(0x61, 0x0C);
    EXPECT_EQ(dos::inp(0x61) & 0x0F, 0x0C);
    EXPECT_TRUE(dos::inp(0x61) & 0x20) << "counter 2 stopped in mode 3: OUT high";
    // Counter 2 at 1000 clocks a period, running: OUT follows its square wave; bit 4 toggles
    // with the refresh.
    dos::outp(0x43, 0xB6);
    dos::outp(0x42, 0xE8);
    dos::outp(0x42, 0x03);
    dos::outp(0x61, 0x01);
    std::vector<bool> out2, refresh;
    for (int i = 0; i < 8; ++i) {
        const uint8_t b = dos::inp(0x61);
        out2.push_back(b & 0x20);
        refresh.push_back(b & 0x10);
        static_cast<vpc::VirtualClock&>(m.clock()).advance(419'000); // half a period
    }
    EXPECT_NE(std::count(out2.begin(), out2.end(), true), 0);
    EXPECT_NE(std::count(out2.begin(), out2.end(), false), 0);
    EXPECT_NE(std::count(refresh.begin(), refresh.end(), true), 0);
    EXPECT_NE(std::count(refresh.begin(), refresh.end(), false), 0);
}

// The tone of a full event queue, made inside the event routine: the routine runs in the
// driver's interrupt, and its wait takes its 10 ms there.
void routine_with_tone(uint16_t, uint16_t, uint16_t, uint16_t) {
    tone_by_ports(678, 10);
}

TEST_F(SpeakerTest, AToneInsideTheMouseInterruptLastsItsTime) {
    testing_support::set_event_routine(0x0002, routine_with_tone);
    const uint64_t before = m.now();
    m.mouse->button(0, true);
    dos::inp(0x80);
    EXPECT_TRUE(m.mouse->settled());
    const auto t = tones(m);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].hz, 1760u);
    EXPECT_EQ(t[0].ms, 10u);
    EXPECT_GE(m.now() - before, 10'000'000u);
}

} // namespace
