// The terminal's input decoder: byte strings as terminals send them, and the PC keys, mouse
// reports and host commands they give, whole and split across reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/frontends/term_input.h"
#include "support/named_case.h"

using vpc::KeyCode;
using vpc::TermEvent;
using vpc::TermInput;

namespace {

// `want` is the full list of events in order; an empty one means that the bytes are swallowed
// without any event.
struct InputCase {
    const char* name;
    std::string bytes;
    std::vector<TermEvent> want;
};

NAMED_CASE_PRINTER(InputCase, name)

TermEvent key(KeyCode k) {
    // A key is a BIOS key code, scan code in the high byte and character in the low one: 'a' is
    // 1Eh and 61h. Keys without a character, such as the arrows, have a low byte of 0. Fields left
    // unset here keep their defaults, and they count too when events are compared.
    TermEvent e;
    e.kind = TermEvent::Key;
    e.key = k;
    return e;
}
// Columns and rows count from 0, while the terminal's reports count from 1: "0;11;3" is column 10,
// row 2. The buttons are renumbered as well: the report's 2, the right button, becomes 1, and
// motion with no button held is -1.
TermEvent mouse(int col, int row, int button, bool down) {
    TermEvent e;
    e.kind = TermEvent::Mouse;
    e.col = col;
    e.row = row;
    e.button = button;
    e.down = down;
    return e;
}
// A cell size answer reuses `col` and `row` for width and height. The terminal sends the height
// first, so "6;20;10" becomes col 10, row 20.
TermEvent answer(TermEvent::AnswerKind a, bool sixel = false, int col = 0, int row = 0) {
    TermEvent e;
    e.kind = TermEvent::Answer;
    e.answer = a;
    e.sixel = sixel;
    e.col = col;
    e.row = row;
    return e;
}
TermEvent host(char c) {
    TermEvent e;
    e.kind = TermEvent::Host;
    e.host = c;
    return e;
}

// Gives the events in readable form for the failure messages.
std::string describe(const std::vector<TermEvent>& v) {
    std::string s;
    char buf[96];
    for (const auto& e : v) {
        std::snprintf(buf, sizeof buf, "{kind %d key %04X button %d down %d at %d,%d host %d} ",
                      e.kind, e.key, e.button, e.down, e.col, e.row, e.host);
        s += buf;
    }
    return s;
}

// Everything fed at once, then time passes beyond the lone-Esc wait.
std::vector<TermEvent> decode_whole(const std::string& bytes) {
    TermInput in;
    std::vector<TermEvent> out;
    in.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000, out);
    // Bytes that could still begin a longer sequence are held back until the wait has passed.
    // Without this call a lone Esc, or the Esc and underscore of Alt+_, would give no event. The
    // time is exactly the deadline, which already counts as passed.
    in.advance(1000 + TermInput::kEscWait, out);
    return out;
}

// One byte a read, each within the wait of the one before.
std::vector<TermEvent> decode_bytewise(const std::string& bytes) {
    TermInput in;
    std::vector<TermEvent> out;
    uint64_t t = 1000;
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        in.feed(&b, 1, t, out);
        // A quarter of the wait between bytes keeps each gap short, yet a long sequence as a whole
        // outlasts the wait: the seven bytes of Ctrl+F10 span one and a half waits. The decoder
        // therefore has to measure from the latest byte, not from the Esc.
        t += TermInput::kEscWait / 4;
    }
    in.advance(t + TermInput::kEscWait, out);
    return out;
}

class TermInputTable : public ::testing::TestWithParam<InputCase> {};

TEST_P(TermInputTable, WholeAndSplit) {
    const InputCase& c = GetParam();
    const auto whole = decode_whole(c.bytes);
    EXPECT_EQ(whole, c.want) << describe(whole);
    // The same list is expected again, since how the reads happen to cut the bytes must not change
    // the events.
    const auto split = decode_bytewise(c.bytes);
    EXPECT_EQ(split, c.want) << describe(split);
}

// The literal of alt_1 is in two pieces because a hex escape takes in every hex digit after it, so
// a '1' directly behind would become part of the number. In xterm's sequences the second parameter
// is 1 plus the modifier bits: 2 is Shift, 3 Alt, 5 Ctrl. Parameters stop at 65535, which the
// mouse's count from 0 turns into 65534; 4294967316 is 2^32 + 20 and would pass for a height of 20
// if it wrapped at 32 bits. The accented letter C3 A9 is 82h in code page 437, whereas the euro
// sign has no place there and gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TermInputTable,
    ::testing::Values(
        InputCase{"letter", "a", {key(0x1E61)}}, InputCase{"capital", "A", {key(0x1E41)}},
        InputCase{"enter", "\r", {key(0x1C0D)}}, InputCase{"backspace_del", "\x7f", {key(0x0E08)}},
        InputCase{"tab", "\t", {key(0x0F09)}}, InputCase{"ctrl_c_is_a_key", "\x03", {key(0x2E03)}},
        InputCase{"lone_esc", "\x1b", {key(0x011B)}},
        InputCase{"two_escs", "\x1b\x1b", {key(0x011B), key(0x011B)}},
        InputCase{"alt_x", "\x1bx", {key(0x2D00)}},
        InputCase{"alt_1",
                  "\x1b"
                  "1",
                  {key(0x7800)}},
        InputCase{"xterm_up", "\x1b[A", {key(0x4800)}},
        InputCase{"xterm_app_down", "\x1bOB", {key(0x5000)}},
        InputCase{"xterm_ctrl_right", "\x1b[1;5C", {key(0x7400)}},
        InputCase{"xterm_alt_left", "\x1b[1;3D", {key(0x9B00)}},
        InputCase{"xterm_home_end", "\x1b[H\x1b[F", {key(0x4700), key(0x4F00)}},
        InputCase{"vt220_home_end", "\x1b[1~\x1b[4~", {key(0x4700), key(0x4F00)}},
        InputCase{"vt220_ins_del_pg",
                  "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
                  {key(0x5200), key(0x5300), key(0x4900), key(0x5100)}},
        InputCase{"xterm_f1_f4", "\x1bOP\x1bOS", {key(0x3B00), key(0x3E00)}},
        InputCase{"vt220_f5_f12", "\x1b[15~\x1b[24~", {key(0x3F00), key(0x8600)}},
        InputCase{"shift_f1", "\x1b[1;2P", {key(0x5400)}},
        InputCase{"ctrl_f10", "\x1b[21;5~", {key(0x6700)}},
        InputCase{"back_tab", "\x1b[Z", {key(0x0F00)}},
        InputCase{"rxvt_home_end", "\x1b[7~\x1b[8~", {key(0x4700), key(0x4F00)}},
        InputCase{"rxvt_f1", "\x1b[11~", {key(0x3B00)}},
        InputCase{"rxvt_ctrl_up", "\x1bOa", {key(0x8D00)}},
        InputCase{"rxvt_shift_del", "\x1b[3$", {key(0x5300)}},
        InputCase{"linux_f1_f5", "\x1b[[A\x1b[[E", {key(0x3B00), key(0x3F00)}},
        InputCase{"keypad_enter", "\x1bOM", {key(0x1C0D)}},
        InputCase{"utf8_cp437", "\xc3\xa9", {key(0x0082)}},
        InputCase{"utf8_not_in_cp437", "\xe2\x82\xac", {}},
        InputCase{"sgr_left_click",
                  "\x1b[<0;11;3M\x1b[<0;11;3m",
                  {mouse(10, 2, 0, true), mouse(10, 2, 0, false)}},
        InputCase{"sgr_right_press", "\x1b[<2;1;1M", {mouse(0, 0, 1, true)}},
        InputCase{"sgr_motion", "\x1b[<35;40;12M", {mouse(39, 11, -1, false)}},
        InputCase{"sgr_wheel_ignored", "\x1b[<64;5;5M", {}},
        // Numbers beyond any screen stand at the largest parameter instead of wrapping.
        InputCase{"sgr_huge_coordinates",
                  "\x1b[<0;2147483648;99999999999M",
                  {mouse(65534, 65534, 0, true)}},
        InputCase{"host_quit", "\x1dq", {host('q')}},
        InputCase{"host_twice_is_the_key", "\x1d\x1d", {key(0x1B1D)}},
        InputCase{"key_after_sequence", "\x1b[Ab", {key(0x4800), key(0x3062)}},
        InputCase{
            "attributes_with_sixel", "\x1b[?63;1;2;4;6;9c", {answer(TermEvent::Attributes, true)}},
        InputCase{"attributes_without_sixel", "\x1b[?1;2c", {answer(TermEvent::Attributes)}},
        InputCase{"kitty_graphics_ok", "\x1b_Gi=31;OK\x1b\\", {answer(TermEvent::KittyOk)}},
        InputCase{"kitty_graphics_refused", "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\", {}},
        InputCase{"other_command_dropped", "\x1b_xyz\x1b\\a", {key(0x1E61)}},
        InputCase{"cell_size", "\x1b[6;20;10t", {answer(TermEvent::CellSize, false, 10, 20)}},
        InputCase{"cell_size_huge",
                  "\x1b[6;4294967316;10t",
                  {answer(TermEvent::CellSize, false, 10, 65535)}},
        InputCase{"alt_underscore", "\x1b_", {key(0x0C00)}}),
    testing_support::CaseName());

// An Esc whose next byte comes after the wait is a key of its own, not Alt with that byte.
TEST(TermInputEsc, LateByteIsASecondKey) {
    TermInput in;
    std::vector<TermEvent> out;
    const uint8_t esc = 0x1B, x = 'x';
    in.feed(&esc, 1, 1000, out);
    EXPECT_TRUE(out.empty());
    // The held Esc gives no event yet, but the decoder tells the caller by when it must be called
    // again if no more bytes come.
    EXPECT_EQ(in.deadline(), 1000 + TermInput::kEscWait);
    // No advance() comes between: feed() itself has to notice that the wait is over and give out
    // the Esc before it looks at the new byte. The 'x' is then 2D78h, the plain letter, and not
    // 2D00h, which is Alt+X.
    in.feed(&x, 1, 1000 + TermInput::kEscWait + 1, out);
    EXPECT_EQ(out, (std::vector<TermEvent>{key(0x011B), key(0x2D78)})) << describe(out);
    // With nothing held back there is no deadline left to wake up for.
    EXPECT_EQ(in.deadline(), vpc::kNever);
}

// The wait for the rest of a sequence lies within 10-25 ms.
TEST(TermInputEsc, WaitIsBetween10And25Ms) {
    // Times are in nanoseconds. A shorter wait would break up sequences that arrive slowly, and a
    // longer one would make the Esc key itself feel late.
    EXPECT_GE(TermInput::kEscWait, 10'000'000u);
    EXPECT_LE(TermInput::kEscWait, 25'000'000u);
}

} // namespace
