// The serial controller, by register sequence against the data sheet.
#include "platform/chips/uart16550.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/named_case.h"

namespace {

using vpc::Uart16550;
using vpc::UartModel;

// Ten bits at 19200 bit/s last 10 x 1,000,000,000 / 19200 = 520833.33 ns, with the fraction
// dropped. Deadlines and send times are compared exactly against multiples of this, so it must
// equal the chip's own whole-nanosecond character time.
constexpr uint64_t kCt = 520833; // one 8N1 character at 19200 bit/s (divisor 6), in ns

// A register sequence: each step acts on the chip or checks it.
struct Step {
    // Selects the branch in run() and with it the meaning of a and b; operands an op doesn't use
    // stay 0.
    char op;
    unsigned a = 0;
    unsigned b = 0;
};
// W reg,val: write      R reg,val: read and expect     X byte,err: receive, accepted
// O byte,err: receive, expected lost   B: a received break   T ns: advance by ns
// M bits: modem inputs (MSR bits 4-7)  L level: expect the IRQ line   S n: n bytes sent
Step W(unsigned reg, unsigned v) {
    return {'W', reg, v};
}
Step R(unsigned reg, unsigned v) {
    return {'R', reg, v};
}
// err uses the LSR bit positions: 0x04 parity, 0x08 framing, 0x10 break. X(0x41, 0x04) therefore
// shows up as bit 2 of the next LSR read, 0xE5.
Step X(unsigned byte, unsigned err = 0) {
    return {'X', byte, err};
}
// Expects receive() to return false. That covers a full FIFO that drops the new byte, a 16450 that
// overwrites the unread one, and loopback, where outside data is refused without an overrun flag.
Step O(unsigned byte, unsigned err = 0) {
    return {'O', byte, err};
}
Step B() {
    return {'B'};
}
// The time is narrowed to unsigned, which with 32 bits holds about 4.29 s; the longest step here,
// 10 x kCt, is about 5.2 ms.
Step T(uint64_t ns) {
    return {'T', static_cast<unsigned>(ns)};
}
// Each step states all four input levels, so a bit left out drives that input inactive. M(0x30)
// followed by M(0x10) is how a script drops RI alone.
Step M(unsigned bits) {
    return {'M', bits};
}
Step L(bool level) {
    return {'L', level};
}
// n is the total since the Rig was built, not since the previous step.
Step S(unsigned n) {
    return {'S', n};
}

using Steps = std::vector<Step>;

// The left operand is taken by value, so appending to it leaves shared sequences such as k19200
// untouched.
Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 19200 bit/s, 8 data bits, no parity, 1 stop bit, as the driver programs it.
const Steps k19200 = {W(3, 0x80), W(0, 0x06), W(1, 0x00), W(3, 0x03)};

// Wires a chip to recorders for its callbacks. The chip is connected to this object's address, so
// a Rig has to stay where it was built while the chip runs. connect() is called in the constructor
// body, when the recording vectors already exist.
struct Rig : vpc::UartOutputs {
    explicit Rig(UartModel m = UartModel::U16550A) : u(m) { u.connect(this); }
    // Holds the level after each notified change, so a test can check how often the line moved as
    // well as where it ended.
    void irq_changed(bool level) override { irq_changes.push_back(level); }
    // Stamped with the chip's clock during the callback, which lets tests check the exact
    // nanosecond a character finished.
    void transmitted(uint8_t b) override { sent.emplace_back(u.now(), b); }
    void control_changed() override { ++control_notices; }
    Uart16550 u;
    std::vector<bool> irq_changes;
    std::vector<std::pair<uint64_t, uint8_t>> sent;
    int control_notices = 0;
};

// Operands are printed in hexadecimal without a prefix. The longest text with 32-bit operands is
// 20 characters plus the terminator, well inside the buffer.
std::string describe(const Step& s) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c %X,%X", s.op, s.a, s.b);
    return buf;
}

// Plays the steps in order on the given rig. Chip state and time carry over between calls, so a
// test can split one sequence over several runs. A failed expectation doesn't stop the sequence,
// so later failures may only follow from the first one reported.
void run(Rig& r, const Steps& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + describe(s));
        switch (s.op) {
        case 'W':
            r.u.write(s.a, static_cast<uint8_t>(s.b));
            break;
        case 'R':
            // The read acts on the chip too: reading IIR can clear THRE, LSR its error bits, MSR
            // its deltas, and RBR removes a byte. Adding or removing an R step can change what
            // later steps see.
            EXPECT_EQ(r.u.read(s.a), s.b);
            break;
        case 'X':
            EXPECT_TRUE(r.u.receive(static_cast<uint8_t>(s.a), static_cast<uint8_t>(s.b)));
            break;
        case 'O':
            EXPECT_FALSE(r.u.receive(static_cast<uint8_t>(s.a), static_cast<uint8_t>(s.b)));
            break;
        case 'B':
            EXPECT_TRUE(r.u.receive_break());
            break;
        case 'T':
            // advance() takes an absolute time, while the step gives a duration.
            r.u.advance(r.u.now() + s.a);
            break;
        case 'M':
            r.u.set_modem_inputs(s.a & 0x10, s.a & 0x20, s.a & 0x40, s.a & 0x80);
            break;
        case 'L':
            EXPECT_EQ(r.u.irq_line(), s.a != 0);
            break;
        case 'S':
            EXPECT_EQ(r.sent.size(), s.a);
            break;
        default:
            // FAIL() returns from run() only; the calling test goes on.
            FAIL() << "bad step";
        }
    }
}

// One row of the table below: a chip model and the sequence to play on a fresh chip of that model.
struct Script {
    const char* name;
    UartModel model;
    Steps steps;
};
NAMED_CASE_PRINTER(Script, name)

Steps receive_n(unsigned n, unsigned first = 0) {
    // Data bytes count up from first, so a lost, repeated or reordered byte shows when read_n()
    // checks the same range.
    Steps s;
    for (unsigned i = 0; i < n; ++i)
        s.push_back(X(first + i));
    return s;
}
// Each step pops one byte from RBR, so this drains what receive_n() put in.
Steps read_n(unsigned n, unsigned first = 0) {
    Steps s;
    for (unsigned i = 0; i < n; ++i)
        s.push_back(R(0, first + i));
    return s;
}

// The rows use k19200, which must stay defined above them because objects in one source file are
// initialised in order. In the first row all four interrupt causes are pending at once and are
// cleared from the top: IIR gives 0xC6 until LSR is read, 0xC4 until RBR is read, then 0xC2, which
// that IIR read itself clears, then 0xC0 until MSR is read, and finally 0xC1 for none. In 16550A
// rows the upper 0xC0 appears only once the FIFO has been enabled through FCR.
const Script kScripts[] = {
    {"IIR priority: line status, data, THRE, modem status", UartModel::U16550A,
     k19200 + Steps{W(2, 0x01), W(4, 0x08), W(1, 0x0F), M(0x10), X(0x41, 0x04), L(1), R(2, 0xC6),
                    R(5, 0xE5), R(2, 0xC4), R(0, 0x41), R(2, 0xC2), R(2, 0xC0), R(6, 0x11),
                    R(2, 0xC1), L(0)}},
    {"character time-out ranks above THRE", UartModel::U16550A,
     k19200 + Steps{W(2, 0x41), W(4, 0x08), W(1, 0x03), R(2, 0xC2), X(0x41), R(2, 0xC1),
                    T(4 * kCt - 1), R(2, 0xC1), T(1), R(2, 0xCC), W(1, 0x03), R(2, 0xCC),
                    R(0, 0x41), R(2, 0xC2), R(2, 0xC1)}},
    {"time-out restarts on every byte received and every RBR read", UartModel::U16550A,
     k19200 + Steps{W(2, 0x81), W(1, 0x01),  W(4, 0x08),     X(0x41),    T(3 * kCt), X(0x42),
                    T(3 * kCt), R(2, 0xC1),  T(kCt),         R(2, 0xCC), L(1),       R(0, 0x41),
                    R(2, 0xC1), L(0),        T(4 * kCt - 1), R(2, 0xC1), T(1),       R(2, 0xCC),
                    R(0, 0x42), T(10 * kCt), R(2, 0xC1)}},
    {"no time-out without FIFO", UartModel::U16450,
     k19200 +
         Steps{W(1, 0x01), X(0x41), R(2, 0x04), T(10 * kCt), R(2, 0x04), R(0, 0x41), R(2, 0x01)}},
    {"THRE on IER 0->1 with THR empty, cleared by IIR read", UartModel::U16550A,
     k19200 + Steps{W(4, 0x08), R(2, 0x01), W(1, 0x02), L(1), R(2, 0x02), L(0), R(2, 0x01)}},
    {"THRE cleared by THR write, raised again when THR empties", UartModel::U16550A,
     k19200 + Steps{W(4, 0x08), W(0, 0x61), W(1, 0x02), R(5, 0x20), W(0, 0x62), R(2, 0x01),
                    R(5, 0x00), T(kCt), S(1), R(2, 0x02), R(5, 0x20), T(kCt), S(2), R(5, 0x60)}},
    {"kick: 0Dh then 0Fh raises THRE again", UartModel::U16550A,
     k19200 + Steps{W(4, 0x08), W(1, 0x0F), R(2, 0x02), R(2, 0x01), W(1, 0x0D), R(2, 0x01),
                    W(1, 0x0F), R(2, 0x02), R(2, 0x01),
                    // any IER write with bit 1 set re-asserts it while THR is empty
                    W(1, 0x0F), R(2, 0x02), R(2, 0x01)}},
    {"kick with the holding register full raises nothing", UartModel::U16450,
     k19200 + Steps{W(4, 0x08), W(0, 0x61), W(0, 0x62), W(1, 0x0D), W(1, 0x0F), R(2, 0x01), T(kCt),
                    R(2, 0x02)}},
    {"overrun: the FIFO keeps its 16 bytes, the new one is lost", UartModel::U16550A,
     k19200 + Steps{W(2, 0xC1), W(1, 0x04), W(4, 0x08)} + receive_n(16) +
         Steps{O(0x99), R(2, 0xC6), R(5, 0x63), R(2, 0xC1)} + read_n(16) + Steps{R(5, 0x60)}},
    {"overrun without FIFO: the new byte replaces the unread one", UartModel::U16450,
     k19200 + Steps{X(0x41), O(0x42), R(5, 0x63), R(0, 0x42), R(5, 0x60)}},
    {"errors join LSR at the top of the FIFO and survive RBR reads", UartModel::U16550A,
     k19200 + Steps{W(2, 0x01), X(0x41), X(0x42, 0x04), X(0x43), R(0, 0x41), R(0, 0x42), R(5, 0xE5),
                    R(5, 0x61), R(0, 0x43), R(5, 0x60)}},
    {"FIFO error bit 7: an erroneous byte anywhere in the FIFO", UartModel::U16550A,
     k19200 + Steps{W(2, 0x01), X(0x41), X(0x42, 0x08), R(5, 0xE1), R(5, 0xE1), R(0, 0x41),
                    R(5, 0xE9), R(5, 0x61), R(0, 0x42), R(5, 0x60)}},
    {"line-status interrupt when the erroneous byte reaches the top", UartModel::U16550A,
     k19200 + Steps{W(2, 0xC1), W(1, 0x05), W(4, 0x08), X(0x41), X(0x42, 0x08), R(2, 0xC1),
                    T(4 * kCt), R(2, 0xCC), R(0, 0x41), R(2, 0xC6), R(0, 0x42), R(5, 0xE8),
                    R(2, 0xC1)}},
    {"break: a 00h byte with BI", UartModel::U16550A,
     k19200 + Steps{W(2, 0x01), B(), R(5, 0xF9), R(0, 0x00), R(5, 0x60), X(0x55, 0x10), R(0, 0x00),
                    R(5, 0xF0), R(5, 0x60)}},
    {"MSR deltas stay until read, TERI on the trailing edge of RI", UartModel::U16550A,
     k19200 + Steps{W(4, 0x08), W(1, 0x08), M(0x10), R(2, 0x00), R(6, 0x11), R(2, 0x01), R(6, 0x10),
                    M(0x30), M(0x10), R(6, 0x12), M(0x50), R(2, 0x01), R(6, 0x50), M(0x10),
                    R(2, 0x00), R(6, 0x14), M(0x90), R(6, 0x98), R(6, 0x90)}},
    {"changing FCR bit 0 clears both FIFOs", UartModel::U16550A,
     k19200 + Steps{W(2, 0x01), X(0x41), X(0x42), W(0, 0x61), W(0, 0x62), W(0, 0x63), R(5, 0x01),
                    W(2, 0x00), R(5, 0x20), T(kCt), S(1), R(5, 0x60), X(0x44), W(2, 0x01),
                    R(5, 0x60)}},
    {"FCR with bit 0 clear changes nothing else", UartModel::U16550A,
     k19200 + Steps{X(0x41), W(2, 0x06), R(5, 0x61), R(0, 0x41)}},
    {"transmit FIFO reset leaves THR empty and THRE pending", UartModel::U16550A,
     k19200 + Steps{W(2, 0x01), W(4, 0x08), W(1, 0x02), R(2, 0xC2), W(0, 0x61), W(0, 0x62),
                    W(0, 0x63), R(2, 0xC1), R(5, 0x00), W(2, 0x05), L(1), R(2, 0xC2), R(5, 0x20),
                    T(kCt), S(1), R(5, 0x60), T(10 * kCt), S(1)}},
    {"receive FIFO reset", UartModel::U16550A,
     k19200 + Steps{W(2, 0x01), X(0x41), X(0x42), W(2, 0x03), R(5, 0x60), X(0x43), R(0, 0x43)}},
    {"loopback: MSR from MCR, TX to RX, IRQ held off", UartModel::U16550A,
     k19200 + Steps{W(4, 0x1F), R(6, 0xFB), R(6, 0xF0), W(4, 0x10), R(6, 0x0F), W(4, 0x12),
                    R(6, 0x11), W(0, 0x5A), T(kCt), S(0), R(5, 0x61), R(0, 0x5A), O(0x77),
                    R(5, 0x60), W(1, 0x02), L(0), W(4, 0x08), L(1)}},
    {"DLAB banks the divisor latch over RBR/THR and IER", UartModel::U16550A,
     Steps{W(1, 0x05), W(3, 0x80), W(0, 0x34), W(1, 0x12), R(0, 0x34), R(1, 0x12), R(3, 0x80),
           W(3, 0x03), R(1, 0x05), R(0, 0x00), R(3, 0x03), W(3, 0x80), R(1, 0x12)}},
    {"short words: received bytes masked to the word length", UartModel::U16550A,
     Steps{W(3, 0x80), W(0, 0x06), W(3, 0x02), X(0xFF), R(0, 0x7F)}},
};

// Carries no state of its own; the test body builds a new Rig for each row.
class UartScript : public testing::TestWithParam<Script> {};

TEST_P(UartScript, RegisterSequence) {
    Rig r(GetParam().model);
    run(r, GetParam().steps);
}

// Makes one test from each row of kScripts, so a new row needs no other change. Googletest
// requires the names produced by the generator to be distinct.
INSTANTIATE_TEST_SUITE_P(Uart16550, UartScript, testing::ValuesIn(kScripts),
                         testing_support::CaseName());

// Received data is a level while the FIFO holds at least the trigger level.
TEST(Uart16550, ReceiveInterruptIsALevelAtEachTriggerLevel) {
    // Bit 0 of FCR enables the FIFO and the top two bits choose the trigger level.
    const struct {
        uint8_t fcr;
        unsigned level;
    } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE("FCR " + std::to_string(c.fcr));
        Rig r;
        // Stops one byte short of the trigger; for level 1 that means no bytes at all.
        run(r, k19200 + Steps{W(2, c.fcr), W(1, 0x01), W(4, 0x08)} + receive_n(c.level - 1));
        // At level 4, three bytes are waiting here without an interrupt. No time passes in this
        // test, so the character time-out can't turn the result into 0xCC.
        if (c.level > 1) run(r, Steps{R(2, 0xC1), L(0)});
        // The first byte reaches the trigger level and the second goes one above it, which is why
        // two reads are needed below to drop under it. Level 4 runs through 3, 4, 5, 4, 3 bytes.
        run(r, Steps{X(0x80), R(2, 0xC4), L(1), X(0x81), R(2, 0xC4)});
        r.u.read(0); // back at the trigger level: still pending
        run(r, Steps{R(2, 0xC4), L(1)});
        r.u.read(0); // below it
        run(r, Steps{R(2, 0xC1), L(0)});
        // One rise and one fall: neither the extra byte nor the read back to the trigger level may
        // report a change.
        EXPECT_EQ(r.irq_changes, (std::vector<bool>{true, false}));
    }
}

TEST(Uart16550, ModelsDifferInIirAndScratch) {
    // The same FCR write sets both top IIR bits on a 16550A, only bit 7 on a 16550, and none on
    // the models without FIFO. The 8250 has no scratch register and reads back 0xFF.
    const struct {
        UartModel model;
        uint8_t iir_after_fcr81;
        uint8_t scratch;
        unsigned rx_space;
    } cases[] = {{UartModel::U16550A, 0xC1, 0x5A, 16},
                 {UartModel::U16550, 0x81, 0x5A, 16},
                 {UartModel::U16450, 0x01, 0x5A, 1},
                 {UartModel::U8250, 0x01, 0xFF, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("model " + std::to_string(static_cast<int>(c.model)));
        Rig r(c.model);
        run(r, Steps{W(2, 0x81), R(2, c.iir_after_fcr81), W(7, 0x5A), R(7, c.scratch)});
        EXPECT_EQ(r.u.rx_space(), c.rx_space);
    }
}

TEST(Uart16550, CharacterTimeFollowsDivisorAndFrame) {
    // The expected time is frame bits x divisor x 1,000,000,000 / 115200, rounded down. For
    // divisor 12 with 7E2, 1 start + 7 data + 1 parity + 2 stop = 11 bits, giving 1145833 ns. A
    // nominal speed replaces 115200 / divisor: 10 bits at 1152000 bit/s give 8680 ns.
    const struct {
        uint16_t divisor;
        uint8_t lcr;
        uint32_t nominal_bps;
        uint64_t ns;
    } cases[] = {
        {6, 0x03, 0, 520833},                 // 19200 8N1: 10 bits
        {1, 0x03, 0, 86805},                  // 115200 8N1
        {12, 0x1E, 0, 1145833},               // 9600 7E2: 11 bits
        {2304, 0x04, 0, 150000000},           // 50 bit/s, 5 bits, 1.5 stop bits: 7.5 bits
        {3, 0x0F, 0, 312500},                 // 38400 8O2: 12 bits
        {6, 0x03, 1152000, 8680},             // the nominal speed overrides the divisor
        {0, 0x03, 1152000, 8680},             // even a divisor of 0
        {0, 0x03, 0, Uart16550::kNoDeadline}, // divisor 0: the baud generator is stopped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("divisor " + std::to_string(c.divisor) + " lcr " + std::to_string(c.lcr));
        Uart16550 u;
        u.write(3, 0x80);
        // With DLAB set, registers 0 and 1 take the low and high divisor bytes: 2304 is 0x0900,
        // written as 0x00 and then 0x09.
        u.write(0, c.divisor & 0xFF);
        u.write(1, c.divisor >> 8);
        // Every lcr in the table has bit 7 clear, so this one write sets the frame and closes the
        // divisor latch.
        u.write(3, c.lcr);
        u.set_nominal_bps(c.nominal_bps);
        EXPECT_EQ(u.divisor(), c.divisor);
        EXPECT_EQ(u.char_time_ns(), c.ns);
    }
}

// With the FIFO 16 bytes go out back to back; THRE comes as the last one moves into the
// shift register, TEMT when it has left.
TEST(Uart16550, SixteenBytesThroughTheFifo) {
    Rig r;
    // The final IIR read clears the THRE interrupt raised by enabling it, so the 0xC2 at the end
    // of the test can only come from the FIFO running empty.
    run(r, k19200 + Steps{W(2, 0x01), W(4, 0x08), W(1, 0x02), R(2, 0xC2)});
    for (unsigned i = 0; i < 16; ++i)
        r.u.write(0, static_cast<uint8_t>(0x30 + i));
    EXPECT_EQ(r.u.read(2), 0xC1);
    std::vector<uint64_t> thre_at, temt_at;
    // The guard bounds the loop if the deadlines never run out; sixteen characters need far fewer
    // than 100 rounds.
    for (int guard = 0; guard < 100 && r.u.next_deadline() != Uart16550::kNoDeadline; ++guard) {
        r.u.advance(r.u.next_deadline());
        const uint8_t lsr = r.u.read(5);
        // Only the first sighting is kept, since the bit stays set afterwards. LSR is polled
        // rather than IIR because reading IIR would clear the interrupt checked at the end.
        if ((lsr & 0x20) && thre_at.empty()) thre_at.push_back(r.u.now());
        if ((lsr & 0x40) && temt_at.empty()) temt_at.push_back(r.u.now());
    }
    // Fatal on mismatch, because the loop below indexes sent up to 15.
    ASSERT_EQ(r.sent.size(), 16u);
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(r.sent[i].first, (i + 1) * kCt);
        EXPECT_EQ(r.sent[i].second, 0x30 + i);
    }
    // The first byte enters the shift register at time 0 and leaves 15 in the FIFO. Byte i moves
    // over at i x kCt, so the last leaves the FIFO at 15 x kCt and the wire at 16 x kCt.
    EXPECT_EQ(thre_at, std::vector<uint64_t>{15 * kCt});
    EXPECT_EQ(temt_at, std::vector<uint64_t>{16 * kCt});
    EXPECT_TRUE(r.u.transmitter_empty());
    EXPECT_EQ(r.u.read(2), 0xC2); // the FIFO emptied with THRE enabled
}

// Without FIFO one byte waits in the holding register behind the shift register; a third
// write overwrites it.
TEST(Uart16550, HoldingRegisterWithoutFifo) {
    Rig r(UartModel::U16450);
    // 0x31 passes straight into the shift register, so THRE is raised again at once. 0x32 then
    // stays in the holding register and IIR shows nothing pending, until 0x33 takes its place.
    run(r, k19200 + Steps{W(4, 0x08), W(1, 0x02), R(2, 0x02), W(0, 0x31), R(2, 0x02), W(0, 0x32),
                          R(2, 0x01), W(0, 0x33)});
    // Ends when the transmitter is idle and no deadline is left.
    while (r.u.next_deadline() != Uart16550::kNoDeadline)
        r.u.advance(r.u.next_deadline());
    // 0x32 never appears, and 0x33 follows 0x31 without a gap.
    const std::vector<std::pair<uint64_t, uint8_t>> want = {{kCt, 0x31}, {2 * kCt, 0x33}};
    EXPECT_EQ(r.sent, want);
}

TEST(Uart16550, DivisorZeroHoldsTheTransmitterUntilARateIsSet) {
    Rig r;
    r.u.write(3, 0x03);
    r.u.write(0, 0x41);
    // The byte is accepted, but without a rate there is no time at which it could finish.
    EXPECT_EQ(r.u.next_deadline(), Uart16550::kNoDeadline);
    r.u.advance(1'000'000'000);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_FALSE(r.u.transmitter_empty());
    // Only the low divisor byte is written; the high byte is still 0, which makes the divisor 6.
    run(r, Steps{W(3, 0x83), W(0, 0x06), W(3, 0x03)});
    // The character is timed from the moment the rate is set, not from the write at time 0.
    EXPECT_EQ(r.u.next_deadline(), 1'000'000'000 + kCt);
    r.u.advance(r.u.next_deadline());
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].second, 0x41);
}

TEST(Uart16550, TimeoutIsTheNextDeadline) {
    Rig r;
    // One byte is below the trigger level of 8, so the time-out runs. Arriving at 1000 ns rather
    // than 0 shows that it is counted from the byte's arrival. IER is still 0, so the deadline
    // exists even with the interrupt disabled.
    run(r, k19200 + Steps{W(2, 0x81), T(1000), X(0x41)});
    EXPECT_EQ(r.u.next_deadline(), 1000 + 4 * kCt);
    r.u.set_nominal_bps(1152000); // the time-out follows the nominal speed
    // The running time-out is worked out again from the arrival time: 1000 + 34720 = 35720 ns.
    EXPECT_EQ(r.u.next_deadline(), 1000 + 4 * 8680);
}

// The IRQ output is (interrupt pending AND OUT2); the callback sees changes only.
TEST(Uart16550, Out2GatesTheIrqLine) {
    Rig r;
    // THRE is pending from the first write, but the line stays low until OUT2 is set. The IER
    // write and MCR 0x0B leave it high and add no entry; clearing OUT2 drops it, setting it raises
    // it again, and the IIR read drops it by clearing THRE. The last MCR write finds it already
    // low.
    run(r, k19200 + Steps{W(1, 0x02), L(0), W(4, 0x08), L(1), W(1, 0x0F), W(4, 0x0B), L(1),
                          W(4, 0x00), L(0), W(4, 0x08), L(1), R(2, 0x02), L(0), W(4, 0x00)});
    EXPECT_EQ(r.irq_changes, (std::vector<bool>{true, false, true, false}));
}

TEST(Uart16550, ModemControlOutputsAndChangeNotice) {
    Rig r;
    Uart16550& u = r.u;
    u.write(4, 0x03);
    EXPECT_TRUE(u.dtr());
    EXPECT_TRUE(u.rts());
    EXPECT_FALSE(u.out2());
    u.write(4, 0x03); // same value: no notice
    u.write(3, 0x80);
    u.write(0, 0x0C);
    u.write(3, 0x03);
    // One notice each for the first MCR write, LCR 0x80, the divisor byte and LCR 0x03.
    EXPECT_EQ(r.control_notices, 4);
    EXPECT_EQ(u.lcr(), 0x03);
    EXPECT_EQ(u.divisor(), 12);
    // The DTR and RTS bits are set in this value, yet the pins read inactive. The receiver also
    // offers no space, which matches receive() refusing outside data in loopback.
    u.write(4, 0x1B); // loopback holds the pins inactive
    EXPECT_FALSE(u.dtr());
    EXPECT_FALSE(u.rts());
    EXPECT_EQ(u.rx_space(), 0u);
}

TEST(Uart16550, TransmittedBytesMaskedToTheWordLength) {
    Rig r;
    // LCR 0x02 selects 7 data bits. That frame has 9 bits and takes 468750 ns, so advancing by the
    // longer kCt is enough to finish it.
    run(r, Steps{W(3, 0x80), W(0, 0x06), W(3, 0x02), W(0, 0xFF), T(kCt)});
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].second, 0x7F);
}

} // namespace
