// The keyboard's door: a key typed in the window, in the terminal display and through the
// monitor leaves the BIOS and its data area in the same state, each source's own input taken
// as that source turns it into a key.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/board/bda.h"
#include "platform/board/keyboard.h"
#include "platform/board/machine.h"
#include "platform/frontends/sdl_keys.h"
#include "platform/frontends/sdl_window.h"
#include "platform/frontends/term_input.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"

using testing_support::TempDir;
using testing_support::test_config;

namespace {

// What the BIOS shows: the shift flags and the keys in its buffer, without taking them.
struct BiosState {
    uint8_t flags = 0;
    std::vector<vpc::KeyCode> keys;
    bool operator==(const BiosState&) const = default;
};

BiosState bios_state(vpc::Machine& m) {
    BiosState s;
    vpc::Regs r{};
    r.ax = 0x0200;
    m.int86(0x16, r);
    s.flags = r.al();
    for (uint16_t at = m.bda.word(vpc::Bda::kKbdHead); at != m.bda.word(vpc::Bda::kKbdTail);) {
        s.keys.push_back(m.bda.word(at));
        at = static_cast<uint16_t>(at + 2 == vpc::Bda::kKbdBuffer + 32 ? vpc::Bda::kKbdBuffer
                                                                       : at + 2);
    }
    return s;
}

// The program takes every key through the BIOS.
void take_keys(vpc::Machine& m) {
    for (;;) {
        vpc::Regs r{};
        r.ax = 0x0100;
        m.int86(0x16, r);
        if (r.flags & 0x40) return;
        r.ax = 0x0000;
        m.int86(0x16, r);
    }
}

// One key as each source gives it: the window's events (the key going down, then the
// releases), the terminal's bytes and the monitor's key name.
struct Source {
    const char* what;
    std::vector<vpc::WindowInput> window_down, window_up;
    std::string term_bytes;
    const char* monitor_name;
};

vpc::WindowInput window_key(vpc::KeyCode k, SDL_Keymod mod) {
    vpc::WindowInput i;
    i.kind = vpc::WindowInput::Key;
    i.key = k;
    i.shift_flags = vpc::sdl_shift_flags(mod);
    return i;
}

int g_breaks = 0;
void count_break() {
    ++g_breaks;
}

struct Door : ::testing::Test {
    TempDir dir;
    vpc::Machine m{test_config(dir.path())};

    // The states while the key waits and after the program has taken it.
    std::pair<BiosState, BiosState> through_window(const Source& s) {
        m.keyboard.reset();
        for (const auto& i : s.window_down)
            m.keyboard.stroke(vpc::window_stroke(i));
        const BiosState waiting = bios_state(m);
        take_keys(m);
        for (const auto& i : s.window_up)
            m.keyboard.stroke(vpc::window_stroke(i));
        return {waiting, bios_state(m)};
    }
    std::pair<BiosState, BiosState> through_terminal(const Source& s) {
        m.keyboard.reset();
        vpc::TermInput in;
        std::vector<vpc::TermEvent> ev;
        in.feed(reinterpret_cast<const uint8_t*>(s.term_bytes.data()), s.term_bytes.size(), 0, ev);
        in.advance(vpc::TermInput::kEscWait, ev);
        for (const auto& e : ev)
            if (e.kind == vpc::TermEvent::Key) m.keyboard.stroke(vpc::tap_of(e.key));
        const BiosState waiting = bios_state(m);
        take_keys(m);
        return {waiting, bios_state(m)};
    }
    std::pair<BiosState, BiosState> through_monitor(const Source& s) {
        m.keyboard.reset();
        vpc::KeyCode k = 0;
        EXPECT_TRUE(vpc::key_from_name(s.monitor_name, k));
        m.keyboard.push(k); // what the monitor's `key` does with each key
        const BiosState waiting = bios_state(m);
        take_keys(m);
        return {waiting, bios_state(m)};
    }
};

TEST_F(Door, EverySourceLeavesTheSameBiosState) {
    struct Case {
        Source source;
        BiosState waiting, taken;
    };
    const Case cases[] = {
        {{"Shift-A",
          {window_key(0, KMOD_LSHIFT), window_key(0x1E41, KMOD_LSHIFT)},
          {window_key(0, KMOD_LSHIFT), window_key(0, KMOD_NONE)},
          "A",
          "A"},
         {0x02, {0x1E41}},
         {0x00, {}}},
        {{"Shift-Tab",
          {window_key(0, KMOD_LSHIFT), window_key(0x0F00, KMOD_LSHIFT)},
          {window_key(0, KMOD_NONE)},
          "\x1b[Z",
          "BackTab"},
         {0x02, {0x0F00}},
         {0x00, {}}},
        {{"Ctrl-C", {window_key(0x2E03, KMOD_LCTRL)}, {window_key(0, KMOD_NONE)}, "\x03", "C-c"},
         {0x04, {0x2E03}},
         {0x00, {}}},
        {{"Alt-X", {window_key(0x2D00, KMOD_LALT)}, {window_key(0, KMOD_NONE)}, "\x1bx", "A-x"},
         {0x08, {0x2D00}},
         {0x00, {}}},
        // The BIOS keeps the Insert state: the Ins key toggles it from every source.
        {{"Ins", {window_key(0x5200, KMOD_NONE)}, {window_key(0, KMOD_NONE)}, "\x1b[2~", "Ins"},
         {0x80, {0x5200}},
         {0x80, {}}},
    };
    for (const Case& c : cases) {
        const auto w = through_window(c.source);
        const auto t = through_terminal(c.source);
        const auto k = through_monitor(c.source);
        EXPECT_EQ(w.first, c.waiting) << c.source.what << " in the window";
        EXPECT_EQ(t.first, c.waiting) << c.source.what << " in the terminal";
        EXPECT_EQ(k.first, c.waiting) << c.source.what << " through the monitor";
        EXPECT_EQ(w.second, c.taken) << c.source.what << " in the window, taken";
        EXPECT_EQ(t.second, c.taken) << c.source.what << " in the terminal, taken";
        EXPECT_EQ(k.second, c.taken) << c.source.what << " through the monitor, taken";
    }
}

// Keys typed ahead keep the modifiers of the last one until the program has taken it.
TEST_F(Door, ATapsModifiersGoUpWithTheLastKeyTaken) {
    m.keyboard.push(0x1E41); // A
    m.keyboard.push(0x1E61); // a
    EXPECT_EQ(m.bda.shift_flags(), 0x00) << "the last key typed was unshifted";
    m.keyboard.push(0x3042); // B
    const auto read_key = [&] {
        vpc::Regs r{};
        m.int86(0x16, r);
        return r.ax;
    };
    EXPECT_EQ(read_key(), 0x1E41);
    EXPECT_EQ(m.bda.shift_flags(), 0x02) << "B is still waiting";
    EXPECT_EQ(read_key(), 0x1E61);
    EXPECT_EQ(read_key(), 0x3042);
    EXPECT_EQ(m.bda.shift_flags(), 0x00);
}

// Ctrl-Break as the BIOS takes it: keys typed ahead are gone, 0000h waits, the break bit is
// set; DOS reads it as Ctrl-C where it reads keys, and acts on it where it checks.
TEST_F(Door, CtrlBreakEmptiesTheBufferAndReadsAsCtrlCThroughDos) {
    m.keyboard.push(0x1E61);
    m.keyboard.push(0x3062);
    m.keyboard.stroke(vpc::ctrl_break_stroke());
    EXPECT_EQ(bios_state(m).keys, std::vector<vpc::KeyCode>{0x0000});
    EXPECT_EQ(m.bda.byte(vpc::Bda::kBreakFlag) & 0x80, 0x80);
    EXPECT_EQ(dos::getch(), 0x03) << "DOS 07h gives Ctrl-Break as the Ctrl-C character";
    EXPECT_FALSE(dos::kbhit()) << "and nothing after it";

    g_breaks = 0;
    dos::setvect(0x23, count_break);
    m.keyboard.stroke(vpc::ctrl_break_stroke());
    EXPECT_FALSE(dos::kbhit()) << "DOS 0Bh takes Ctrl-Break as Ctrl-C";
    EXPECT_EQ(g_breaks, 1);
}

} // namespace
