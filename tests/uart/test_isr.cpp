// The driver's interrupt routine on the real UART model and board: transmitter-empty service,
// RTS/CTS holding, the receive ring's full rule, line-error and ring records, polling below the
// trigger level, and the line's timing as the ring sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_board.h"
#include "support/named_case.h"

namespace {

using driver_test::Access;
using driver_test::Board;
using driver_test::kCom1;
using driver_test::kIrq4;
using driver_test::kMs;
using driver_test::kUs;
using Change = vpc::ScriptedBackend::LineChange;

std::string twenty() {
    return "ABCDEFGHIJKLMNOPQRST";
}

unsigned thr_writes(const std::vector<Access>& t) {
    unsigned n = 0;
    for (const Access& a : t)
        n += a.write && a.port == kCom1;
    return n;
}

// ---- transmitter ------------------------------------------------------------------------------

using driver_test::ModelCase;

class Transmit : public ::testing::TestWithParam<ModelCase> {};

TEST_P(Transmit, OneInterruptSendsUpToMaxTxChars) {
    Board b({.com1 = GetParam().spec});
    b.init_ok();
    dos::disable(); // queue all twenty before the interrupt is taken
    ASSERT_EQ(dos::Send_string(1, twenty().c_str()), 20);
    b.start_trace();
    dos::enable(); // delivers the one transmitter-empty interrupt of the kick
    EXPECT_EQ(thr_writes(b.take_trace(kCom1, kCom1 + 7)), GetParam().per_interrupt);
    EXPECT_EQ(b.tx_count(), 20 - GetParam().per_interrupt);
    ASSERT_TRUE(b.spin_until([&] { return b.line().sent().size() == 20; }));
    EXPECT_EQ(b.line().sent_bytes(), twenty());
    EXPECT_EQ(b.tx_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Isr, Transmit, ::testing::ValuesIn(driver_test::kModels));

TEST(Isr, TransmitterEmptyWithNothingQueuedChangesNothing) {
    Board b;
    b.init_ok();
    const dos::t_port_info before = b.port();
    b.start_trace();
    dos::Kick_transmitter(kCom1);
    const auto t = b.take_trace(kCom1, kCom1 + 7);
    // The kick, then the routine's one IIR read: no MSR, LSR or THR access.
    EXPECT_EQ(t, (std::vector<Access>{
                     {kCom1 + 1, 0x0D, true}, {kCom1 + 1, 0x0F, true}, {kCom1 + 2, 0xC2, false}}))
        << driver_test::show(t);
    EXPECT_EQ(b.port().tx_head, before.tx_head);
    EXPECT_EQ(b.port().tx_tail, before.tx_tail);
    EXPECT_EQ(b.port().rx_head, before.rx_head);
    EXPECT_EQ(b.port().rx_tail, before.rx_tail);
    EXPECT_TRUE(b.line().sent().empty());
}

// At the end the hardware goes on sending what it holds: the shift register and the FIFO.
TEST(Isr, TheEndWritesOutWhatTheUartHolds) {
    Board b;
    b.init_ok();
    ASSERT_EQ(dos::Send_string(1, "bye"), 3);
    ASSERT_TRUE(b.spin_until([&] { return b.tx_count() == 0; })); // all in the UART
    EXPECT_LT(b.line().sent().size(), 3u); // and not all of it on the line yet
    b.m->com[0]->finish();
    EXPECT_EQ(b.line().sent_bytes(), "bye");
    EXPECT_TRUE(b.line().finished());
}

// What one interrupt puts in the transmitter reaches the line in one write once the burst is
// out, never held longer than a millisecond past the first byte (a paced line's burst takes
// several); a lone byte leaves at its own moment.
struct SendCase {
    const char* spec;
    const char* text;
    size_t writes_at_least, writes_at_most;
};
std::ostream& operator<<(std::ostream& os, const SendCase& c) {
    return os << c.spec;
}
class SendGathered : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendGathered, ABurstIsOneWriteAndNoByteWaitsLong) {
    Board b({.com1 = GetParam().spec});
    b.init_ok();
    const std::string text = GetParam().text;
    const uint64_t ct = b.chip().char_time_ns();
    dos::disable(); // queued whole before the transmitter-empty interrupt takes it
    ASSERT_EQ(dos::Send_string(1, text.c_str()), static_cast<int16_t>(text.size()));
    const uint64_t queued = b.now();
    dos::enable();
    ASSERT_TRUE(b.spin_until([&] { return b.line().sent().size() == text.size(); }));
    EXPECT_EQ(b.line().sent_bytes(), text);
    std::vector<uint64_t> writes;
    for (const auto& s : b.line().sent())
        if (writes.empty() || writes.back() != s.at) writes.push_back(s.at);
    EXPECT_GE(writes.size(), GetParam().writes_at_least);
    EXPECT_LE(writes.size(), GetParam().writes_at_most);
    // Each write ends its part of the burst: byte k has left by queued + (k + 1) ct, and waits
    // at most a millisecond more.
    for (size_t k = 0; k < text.size(); ++k) {
        const uint64_t left = queued + (k + 1) * ct;
        EXPECT_GE(b.line().sent()[k].at, left) << "byte " << k;
        EXPECT_LE(b.line().sent()[k].at, left + ct + 1 * kMs) << "byte " << k;
    }
    // Then a lone byte: one write, at its own moment.
    const uint64_t before = b.now();
    ASSERT_EQ(dos::Send_char(1, 'x'), 1);
    ASSERT_TRUE(b.spin_until([&] { return b.line().sent().size() == text.size() + 1; }));
    EXPECT_LE(b.line().sent().back().at, before + 2 * ct + 100 * kUs);
}

INSTANTIATE_TEST_SUITE_P(Isr, SendGathered,
                         ::testing::Values(SendCase{"scripted", "SIGN", 1, 1},
                                           SendCase{"scripted,pace", "PACED LINE BURST", 4, 10}));

// ---- RTS/CTS ------------------------------------------------------------------------------------

class RtsCts : public ::testing::TestWithParam<bool> {};

TEST_P(RtsCts, CtsHoldsOnlyWhenObeyed) {
    const bool obey = GetParam();
    Board b;
    b.line().change_lines(0, Change{.cts = false});
    b.init_ok(obey);
    EXPECT_EQ(b.port().cts_state, 0);
    EXPECT_EQ(b.line().controls().back().rts, !obey); // with RTS/CTS the driver leaves RTS off
    ASSERT_EQ(dos::Send_string(1, "HELLO"), 5);
    b.run_until(b.now() + 10 * kMs);
    if (obey) {
        EXPECT_EQ(b.tx_count(), 5u);
        EXPECT_TRUE(b.line().sent().empty());
    } else {
        ASSERT_TRUE(b.spin_until([&] { return b.line().sent_bytes() == "HELLO"; }));
    }
    // CTS comes on: the modem-status interrupt sets the flag and restarts the transmitter.
    b.line().change_lines(b.now() + kMs, Change{.cts = true});
    ASSERT_TRUE(b.spin_until([&] { return b.port().cts_state == 1; }));
    ASSERT_TRUE(b.spin_until([&] { return b.line().sent_bytes() == "HELLO"; }));
    // And off again: the flag follows, whatever the setting.
    b.line().change_lines(b.now() + kMs, Change{.cts = false});
    ASSERT_TRUE(b.spin_until([&] { return b.port().cts_state == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Isr, RtsCts, ::testing::Bool());

struct FlagCase {
    const char* name;
    Change change;
    uint8_t dcd, dsr;
};

NAMED_CASE_PRINTER(FlagCase, name)

class ModemFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ModemFlags, ModemStatusInterruptKeepsTheFlags) {
    Board b;
    b.init_ok();
    b.line().change_lines(b.now() + kMs, GetParam().change);
    b.run_until(b.now() + 2 * kMs);
    EXPECT_EQ(b.port().dcd_state, GetParam().dcd);
    EXPECT_EQ(b.port().dsr_state, GetParam().dsr);
    EXPECT_EQ(dos::Read_char(1), -2); // no entry for a change of DCD or DSR
}

INSTANTIATE_TEST_SUITE_P(Isr, ModemFlags,
                         ::testing::Values(FlagCase{"carrier_lost", Change{.dcd = false}, 0, 1},
                                           FlagCase{"dsr_lost", Change{.dsr = false}, 1, 0},
                                           FlagCase{"both_lost", Change{.dcd = false, .dsr = false},
                                                    0, 0}),
                         testing_support::CaseName());

// ---- receive records
// ------------------------------------------------------------------------------

struct RecordCase {
    const char* name;
    std::vector<std::pair<std::string, uint8_t>> bytes; // each with its RxFlag bits
    std::vector<int> entries;
};

NAMED_CASE_PRINTER(RecordCase, name)

class Records : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Records, LineErrorsAreStoredWithTheByte) {
    const RecordCase& c = GetParam();
    Board b;
    b.init_ok();
    const uint64_t at = b.now() + kMs;
    for (const auto& [text, flags] : c.bytes)
        b.line().receive(at, text, flags);
    ASSERT_TRUE(b.spin_until([&] { return b.rx_count() == c.entries.size(); }));
    b.run_until(b.now() + kMs); // anything more would have arrived by now
    EXPECT_EQ(b.take_entries(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Isr, Records,
    ::testing::Values(
        RecordCase{"plain", {{"Hi", 0}}, {0x48, 0x69}},
        RecordCase{"framing", {{"A", vpc::kRxFraming}}, {0x0441}},
        RecordCase{"parity", {{"B", vpc::kRxParity}}, {0x0242}},
        RecordCase{"break", {{std::string(1, '\0'), vpc::kRxBreak}}, {0x0800}},
        RecordCase{
            "break_framing", {{std::string(1, '\0'), vpc::kRxBreak | vpc::kRxFraming}}, {0x0C00}},
        RecordCase{"good_then_bad", {{"x", 0}, {"y", vpc::kRxFraming}}, {0x78, 0x0479}}),
    testing_support::CaseName());

TEST(Isr, RingRecordNeedsTheEndOfARingWhileRingShows) {
    Board b;
    b.init_ok();
    // A ring that ends is served at once: MSR shows the trailing edge without the ring bit.
    b.line().change_lines(b.now() + kMs, Change{.ri = true});
    b.line().change_lines(b.now() + 2 * kMs, Change{.ri = false});
    b.run_until(b.now() + kMs);
    b.run_until(b.now() + 2 * kMs);
    EXPECT_EQ(dos::Read_char(1), -2);
    // A ring that ends and starts again before the routine reads MSR: both bits, one record.
    dos::disable();
    const uint64_t t = b.now();
    b.line().change_lines(t + kMs, Change{.ri = true});
    b.line().change_lines(t + 2 * kMs, Change{.ri = false});
    b.line().change_lines(t + 3 * kMs, Change{.ri = true});
    b.run_until(t + kMs);
    b.run_until(t + 2 * kMs);
    b.run_until(t + 3 * kMs);
    dos::enable();
    EXPECT_EQ(b.take_entries(), (std::vector<int>{0x1000}));
}

TEST(Isr, FullRingDropsTheOldestAndFlagsTheNewest) {
    Board b;
    b.init_ok();
    std::string data(10240, '\0');
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = static_cast<char>(k * 7 + k / 256);
    b.line().receive(b.now() + kMs, data);
    ASSERT_TRUE(b.spin_until([&] { return b.line().waiting() == 0 && b.chip().rx_space() == 16; }));
    EXPECT_EQ(b.rx_count(), 10239u);
    const std::vector<int> entries = b.take_entries();
    ASSERT_EQ(entries.size(), 10239u);
    for (size_t k = 1; k < data.size(); ++k) {
        const int byte = static_cast<uint8_t>(data[k]);
        ASSERT_EQ(entries[k - 1], k == data.size() - 1 ? byte | 0x2000 : byte) << k;
    }
}

TEST(Isr, PacedLineOverrunsAFullFifo) {
    Board b({.com1 = "scripted,pace"});
    b.init_ok(false, 115200);
    dos::disable(); // the program does not serve the UART while twenty bytes arrive
    b.line().receive(b.now() + kMs, twenty());
    ASSERT_TRUE(b.spin_until([&] { return b.line().waiting() == 0; }));
    b.run_until(b.now() + 3 * kMs); // the line reads a few characters ahead of their arrival
    dos::enable();
    const std::vector<int> entries = b.take_entries();
    // The FIFO kept its sixteen; the four behind them were lost, and the overrun shows on the
    // first byte read, which the line-status interrupt takes.
    std::vector<int> expected = {'A' | 0x0100};
    for (char c = 'B'; c <= 'P'; ++c)
        expected.push_back(c);
    EXPECT_EQ(entries, expected);
}

// Bytes below the trigger level raise no interrupt before the FIFO's time-out, so the routine
// is called in software: it takes one by polling per call, twelve in a row, then leaves the
// rest until a received-data interrupt is served. The clock moves only when the test moves
// it, so no time-out comes in between.
TEST(Isr, TheThirteenthPolledByteWaitsForAnInterrupt) {
    Board b({.idle = false});
    b.init_ok();
    const uint64_t t1 = b.now() + kMs;
    const uint64_t t2 = t1 + kMs;
    b.line().receive(t1, "ABCDEFG");
    b.line().receive(t2, "HIJKLM");
    b.run_until(t1);
    for (int k = 0; k < 7; ++k)
        b.m->call_vector(8 + kIrq4);
    b.run_until(t2);
    for (int k = 0; k < 6; ++k)
        b.m->call_vector(8 + kIrq4);
    EXPECT_EQ(b.port().non_int_chars, 12);
    EXPECT_EQ(b.rx_count(), 12u);
    EXPECT_EQ(dos::inp(kCom1 + 5) & 0x01, 0x01); // "M" still in the UART
    // The FIFO's time-out is a received-data interrupt: served, it takes "M" and polling may
    // start again.
    b.run_until(t2 + kMs);
    EXPECT_EQ(b.port().non_int_chars, 0);
    std::vector<int> expected;
    for (char c = 'A'; c <= 'M'; ++c)
        expected.push_back(c);
    EXPECT_EQ(b.take_entries(), expected);
}

// The line holds what the receiver has no room for. A read of RBR makes room, and the next
// safe point brings the next character in, not the next device event: without a FIFO that
// event is the character itself, so nothing else would come for it.
class RoomMade : public ::testing::TestWithParam<driver_test::ModelCase> {};

TEST_P(RoomMade, AReadOfRbrLetsTheNextCharacterInAtTheNextSafePoint) {
    Board b({.com1 = GetParam().spec, .idle = false});
    dos::outp(kCom1 + 3, 0x03); // 8 data bits
    dos::outp(kCom1 + 2, 0x01); // the FIFO on, where there is one
    dos::outp(kCom1 + 4, 0x01); // DTR: the line may deliver; OUT2 off: no interrupt
    const unsigned room = b.chip().rx_space();
    std::string data;
    for (unsigned k = 0; k <= room; ++k)
        data += static_cast<char>('A' + k);
    const uint64_t t = b.now() + kMs;
    b.line().receive(t, data);
    b.run_until(t + kMs);
    // The program waits, so the line may follow its first burst.
    const uint64_t waits = b.m->waits_seen();
    for (int k = 0; k < 1000 && b.m->waits_seen() == waits; ++k)
        (void)dos::inp(0x80);
    ASSERT_EQ(b.chip().rx_level(), room);
    EXPECT_EQ(dos::inp(kCom1), 'A');
    (void)dos::inp(0x80);
    EXPECT_EQ(b.chip().rx_level(), room) << "the last character did not follow the read";
    std::string got;
    while (dos::inp(kCom1 + 5) & 0x01)
        got += static_cast<char>(dos::inp(kCom1));
    EXPECT_EQ(got, data.substr(1));
}
INSTANTIATE_TEST_SUITE_P(Isr, RoomMade, ::testing::ValuesIn(driver_test::kModels));

// COM1 and COM3 share IRQ 4: one routine serves both tables, each pass looking at every port.
TEST(Isr, TwoPortsOnOneIrqLine) {
    Board b({.com1 = "scripted", .com3 = "scripted"});
    b.configure();
    dos::g_num_ports = 2;
    b.port(1) = b.port(0);
    b.port(1).base_address = 0x3E8;
    ASSERT_EQ(dos::Init_UART(), 1) << b.screen();
    b.line(0).receive(b.now() + kMs, "one");
    b.line(2).receive(b.now() + kMs, "three");
    ASSERT_EQ(dos::Send_string(1, "to one"), 6);
    ASSERT_EQ(dos::Send_string(2, "to three"), 8);
    auto ring = [&](dos::t_port_info& p) {
        std::string s;
        for (unsigned at = p.rx_head; at != p.rx_tail; at = (at + 2) % dos::RX_BUFFER_BYTES)
            s += static_cast<char>(p.a_receive_buffer[at]);
        return s;
    };
    ASSERT_TRUE(b.spin_until([&] {
        return ring(b.port(0)) == "one" && ring(b.port(1)) == "three" &&
               b.line(0).sent_bytes() == "to one" && b.line(2).sent_bytes() == "to three";
    })) << ring(b.port(0))
        << "/" << ring(b.port(1));
    dos::Exit_UART(1);
    EXPECT_EQ(b.m->com[2]->uart().mcr(), 0x00);
}

// ---- the line's timing as the ring sees it ------------------------------------------------------

struct TimingCase {
    const char* name;
    const char* spec;
    uint32_t baud;
    size_t bytes;
    uint64_t line_ns; // the bytes' time on the line
};

NAMED_CASE_PRINTER(TimingCase, name)

class LineTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(LineTiming, BytesArriveAtTheLinesSpeedWithNothingLost) {
    const TimingCase& c = GetParam();
    Board b({.com1 = c.spec});
    b.init_ok(false, c.baud);
    std::string data(c.bytes, '\0');
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = static_cast<char>(k % 251);
    const uint64_t start = b.now() + kMs;
    b.line().receive(start, data);
    std::string got;
    uint64_t last = 0;
    for (long k = 0; k < 50'000'000 && got.size() < data.size(); ++k) {
        const int16_t e = b.read_entry();
        if (e < 0) continue;
        ASSERT_EQ(e & 0xFF00, 0) << got.size();
        got += static_cast<char>(e);
        last = b.now();
    }
    ASSERT_EQ(got, data);
    // The last few bytes, below the trigger level, come out one per FIFO time-out (four
    // character times after each read): at most 1% on top of the line time.
    const uint64_t took = last - start;
    EXPECT_GE(took, c.line_ns * 99 / 100);
    EXPECT_LE(took, c.line_ns * 101 / 100);
}

INSTANTIATE_TEST_SUITE_P(
    Isr, LineTiming,
    ::testing::Values(
        // 10 bits a character (8N1) at the nominal 1,152,000 bit/s: a whole picture record.
        TimingCase{"nominal_record", "scripted", 19200, 12774,
                   12774ull * 10 * 1'000'000'000 / 1'152'000},
        TimingCase{"speed_option", "scripted,speed=115200", 19200, 5000,
                   5000ull * 10 * 1'000'000'000 / 115'200},
        TimingCase{"paced_9600", "scripted,pace", 9600, 5000, 5000ull * 10 * 1'000'000'000 / 9600},
        TimingCase{"paced_115200", "scripted,pace", 115200, 5000,
                   5000ull * 10 * 1'000'000'000 / 115'200}),
    testing_support::CaseName());

} // namespace

namespace {

// Emptying a ring that holds many entries takes only calls that look unproductive (the flag
// calls of Read_char). The handler runs that filled it buy those calls, so the machine does
// not take the drain for a wait and stall with nothing scheduled.
TEST(Isr, ARingFullOfEntriesIsReadToItsEnd) {
    Board b;
    b.init_ok();
    b.line().receive(0, std::string(5000, 'x'));
    ASSERT_TRUE(b.spin_until([&] { return b.rx_count() == 5000; }));
    unsigned taken = 0;
    EXPECT_NO_THROW({
        while (dos::Read_char(1) >= 0)
            ++taken;
    });
    EXPECT_EQ(taken, 5000u);
}

} // namespace

// ---- the line and the program's pace ------------------------------------------------------

namespace {

// A stream of `n` bytes with no short repeat, on the board's line from 1 ms on.
std::string stream_to(Board& b, size_t n) {
    std::string data(n, '\0');
    for (size_t k = 0; k < n; ++k)
        data[k] = static_cast<char>(k * 13 + k / 251);
    b.line().receive(b.now() + kMs, data);
    return data;
}

// The program's work with an entry: time passes on the virtual clock.
void work(Board& b, uint64_t ns) {
    static_cast<vpc::VirtualClock&>(b.m->clock()).advance(ns);
}

bool any_flagged(const std::vector<int>& entries) {
    for (int e : entries)
        if (e > 0xFF) return true;
    return false;
}

// The host's thread may wake long after characters fell due; the machine replays each at its
// own moment with a safe point in between, so a receiver without a FIFO, served by its
// interrupt, loses none of them.
class LateHost : public ::testing::TestWithParam<const char*> {};

TEST_P(LateHost, PacedLineKeepsEveryCharacterApart) {
    Board b({.com1 = GetParam()});
    b.init_ok(false, 19200);
    std::string data;
    for (int k = 0; k < 300; ++k)
        data.push_back(static_cast<char>('a' + k % 26));
    b.line().receive(b.now() + kMs, data);
    // Woken 200 ms late: everything that fell due in between is caught up at once.
    b.run_until(b.now() + 200 * kMs);
    const std::vector<int> entries = b.take_entries();
    EXPECT_FALSE(any_flagged(entries));
    ASSERT_EQ(entries.size(), data.size());
    for (size_t k = 0; k < data.size(); ++k)
        ASSERT_EQ(entries[k], static_cast<uint8_t>(data[k])) << k;
}

INSTANTIATE_TEST_SUITE_P(Isr, LateHost,
                         ::testing::Values("scripted,pace,uart=16450", "scripted,pace,uart=8250",
                                           "scripted,pace"));

// A program that takes a backlog from its own ring tests the keyboard several times for each
// entry: nothing it calls returns anything new, but it is working, not waiting.
TEST(Isr, ABacklogTakenWithEightKeyTestsAnEntryIsNotTakenForAWait) {
    Board b;
    b.init_ok();
    b.line().receive(0, std::string(3000, 'y'));
    ASSERT_TRUE(b.spin_until([&] { return b.rx_count() == 3000; }));
    unsigned taken = 0;
    EXPECT_NO_THROW({
        for (;;) {
            for (int k = 0; k < 8; ++k)
                (void)dos::kbhit();
            if (dos::Read_char(1) < 0) break;
            ++taken;
        }
    });
    EXPECT_EQ(taken, 3000u);
}

// The same program taking a stream, and slower than the line (50 us an entry): its key tests
// look to the machine like a wait every entry or two, the line hands it a burst each time, and
// some 2,000 entries wait in its ring when the stream ends. The credit its handler bought lets
// it take them all without being put to sleep, however many waits the line saw before.
TEST(Isr, AStreamTakenWithEightKeyTestsAnEntryLeavesNoBacklogUntaken) {
    Board b;
    b.init_ok();
    const std::string data = stream_to(b, 8000);
    std::string taken;
    unsigned most_waiting = 0;
    EXPECT_NO_THROW({
        for (long k = 0; k < 20'000'000 && taken.size() < data.size(); ++k) {
            for (int j = 0; j < 8; ++j)
                (void)dos::kbhit();
            const int16_t e = dos::Read_char(1);
            if (e >= 0) {
                taken.push_back(static_cast<char>(e & 0xFF));
                work(b, 50 * kUs);
            }
            most_waiting = std::max(most_waiting, b.rx_count());
        }
    });
    EXPECT_GT(most_waiting, 1000u) << "no backlog built: the case is not the one meant";
    EXPECT_EQ(taken.size(), data.size());
    EXPECT_TRUE(taken == data);
}

// A nominal line delivers its next burst only once the program has come back to waiting, so
// a program slower than the line (here 50 us an entry against 8.7 us a character) takes a
// stream twice the ring's size without losing a byte.
TEST(Isr, NominalLineNeverOutrunsASlowProgram) {
    Board b;
    b.init_ok();
    const std::string data = stream_to(b, 24000);
    std::vector<int> entries;
    try {
        for (long k = 0; k < 20'000'000 && entries.size() < data.size(); ++k) {
            const int16_t e = b.read_entry();
            if (e >= 0) {
                entries.push_back(e);
                work(b, 50 * kUs);
            }
        }
    } catch (const vpc::Stalled&) {
    }
    EXPECT_FALSE(any_flagged(entries));
    ASSERT_EQ(entries.size(), data.size());
    for (size_t k = 0; k < data.size(); ++k)
        ASSERT_EQ(entries[k], static_cast<uint8_t>(data[k])) << k;
}

} // namespace
