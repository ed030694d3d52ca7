// The serial driver's set-up and tear-down, its character operations and its probe, run on the
// real UART model and board with a scripted line.
#include <gtest/gtest.h>

#include <functional>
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
using driver_test::Wr;

// ---- bad arguments and their messages -------------------------------------------------------

struct InitFailure {
    const char* name;
    std::function<void(Board&)> setup; // after a good one-port configuration
    // Held without its line end. The test adds one and compares the whole screen, so a second
    // message would fail the case too.
    const char* message;
    bool probes; // the UART was looked at before the failure
};

NAMED_CASE_PRINTER(InitFailure, name)

class InitFails : public ::testing::TestWithParam<InitFailure> {};

TEST_P(InitFails, SaysWhyAndInstallsNothing) {
    const InitFailure& f = GetParam();
    Board b;
    b.configure();
    f.setup(b);
    // The snapshots come after the case's own setup, so any difference found later is Init_UART's
    // doing.
    const uint8_t mask = b.m->pic.imr();
    const auto irq_vector = b.m->cpu.vectors[8 + kIrq4];
    const auto ctrl_c = b.m->cpu.vectors[0x23];
    b.start_trace();
    EXPECT_EQ(dos::Init_UART(), -1);
    // Only 3F8h to 3FFh count here; a probe of another address, or a write to the interrupt
    // controller, does not make this list non-empty.
    const auto uart = b.take_trace(kCom1, kCom1 + 7);
    EXPECT_EQ(b.screen(), std::string(f.message) + "\n");
    EXPECT_EQ(!uart.empty(), f.probes) << driver_test::show(uart);
    EXPECT_EQ(b.m->pic.imr(), mask);
    EXPECT_EQ(b.m->cpu.vectors[8 + kIrq4], irq_vector);
    EXPECT_EQ(b.m->cpu.vectors[0x23], ctrl_c);
    // Board's constructor sets this pointer to null, so null here means that the failed set-up did
    // not even save the old Ctrl-C vector.
    EXPECT_EQ(dos::gp_ctrlbrk_vector, nullptr);
}

// Each case but the last spoils one field of a working set-up. Faults in the globals are found
// before any port access (probes false); faults in the port's own settings come to light only
// after its probe (probes true). The rate 4294940160 equals 2^32 - 27136, which is 38400 squeezed
// through a signed 16-bit integer and widened again: it must be refused and printed unsigned.
INSTANTIATE_TEST_SUITE_P(
    Driver, InitFails,
    ::testing::Values(InitFailure{"no_ports", [](Board&) { dos::g_num_ports = 0; },
                                  "Init_UART: g_num_ports (0) < 1", false},
                      InitFailure{"no_table", [](Board&) { dos::gp_port_info = nullptr; },
                                  "Init_UART: gp_port_info is NULL", false},
                      InitFailure{"irq_2", [](Board&) { dos::g_uart_irq = 2; },
                                  "Init_UART: g_uart_irq (2) not 3-7", false},
                      InitFailure{"irq_8", [](Board&) { dos::g_uart_irq = 8; },
                                  "Init_UART: g_uart_irq (8) not 3-7", false},
                      InitFailure{"stop_bits_0", [](Board& b) { b.port().stop_bits = 0; },
                                  "Init_UART: port 1-stop bits (0) not 1 or 2", true},
                      InitFailure{"stop_bits_3", [](Board& b) { b.port().stop_bits = 3; },
                                  "Init_UART: port 1-stop bits (3) not 1 or 2", true},
                      InitFailure{"parity_2", [](Board& b) { b.port().parity = 2; },
                                  "Init_UART: port 1-parity (2) not 0,1,or 3", true},
                      InitFailure{"data_bits_4", [](Board& b) { b.port().data_bits = 4; },
                                  "Init_UART: port 1-data bits (4) not 5-8", true},
                      InitFailure{"data_bits_9", [](Board& b) { b.port().data_bits = 9; },
                                  "Init_UART: port 1-data bits (9) not 5-8", true},
                      InitFailure{"speed_14400", [](Board& b) { b.port().baud_rate = 14400; },
                                  "Init_UART: port 1-invalid baud rate 14400", true},
                      InitFailure{"speed_widened",
                                  [](Board& b) { b.port().baud_rate = 4294940160u; },
                                  "Init_UART: port 1-invalid baud rate 4294940160", true},
                      // The probe comes first: a port without a UART is reported as such, whatever
                      // its settings (COM2's address is empty on this board).
                      InitFailure{"no_uart_bad_parity",
                                  [](Board& b) {
                                      // Moving the port to 2F8h takes the probe's accesses out of
                                      // the traced range, which is why this case expects probes to
                                      // be false although the probe runs.
                                      b.port().base_address = 0x2F8;
                                      b.port().parity = 2;
                                  },
                                  "Init_UART: port 1-no UART at 02F8h on IRQ 4", false}),
    testing_support::CaseName());

// Port numbers count from 1 and one port is configured, so 0 and 2 lie just outside on either
// side, even though Board's table has a second entry. Check_overflow reports a bad number by its
// result alone: the screen holds two lines for the four calls.
TEST(Driver, BadPortNumbersAreReported) {
    Board b;
    b.init_ok();
    EXPECT_EQ(dos::Send_char(0, 'A'), -1);
    EXPECT_EQ(dos::Read_char(2), -1);
    EXPECT_EQ(dos::Check_overflow(0), -1);
    EXPECT_EQ(dos::Check_overflow(2), -1);
    EXPECT_EQ(b.screen(), "Send_char: bad port_number (0)\nRead_char: bad port_number (2)\n");
}

// An empty ring gives -2, distinct from the -1 of a bad port number, and it is no error, so
// nothing is printed.
TEST(Driver, ReadCharOnAnEmptyRingSaysNothingWaits) {
    Board b;
    b.init_ok();
    EXPECT_EQ(dos::Read_char(1), -2);
    EXPECT_EQ(b.screen(), "");
}

TEST(Driver, ProbeRefusesABadIrqBeforeTouchingAnything) {
    Board b;
    b.start_trace();
    // No configure() is needed first: the address and IRQ are arguments, and the driver's table
    // pointer is still null at this point.
    EXPECT_EQ(dos::Test_for_asynch_port(kCom1, 2), -1);
    EXPECT_TRUE(b.take_trace(0, 0xFF).empty());
    EXPECT_TRUE(b.take_trace(kCom1, kCom1 + 7).empty());
    EXPECT_EQ(b.screen(), "Test_for_asynch_port:  bad irq level 2\n");
}

// ---- programming the UART ---------------------------------------------------------------------

struct Frame {
    // The expected lcr packs the other three: data bits minus 5 in bits 0-1, bit 2 set for two
    // stop bits, parity shifted left by 3. For 7 data bits, parity 3 and 2 stop bits that is 02h +
    // 04h + 18h = 1Eh.
    uint8_t data_bits, parity, stop_bits, lcr;
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
    // The int() casts matter: a uint8_t would go to the stream as a character, not as a number.
    return os << int(f.data_bits) << " data bits, parity " << int(f.parity) << ", "
              << int(f.stop_bits) << " stop bits";
}

class LineControl : public ::testing::TestWithParam<Frame> {};

TEST_P(LineControl, InitWritesTheFrameAfterTheDivisor) {
    const Frame f = GetParam();
    Board b;
    b.configure();
    b.port().data_bits = f.data_bits;
    b.port().parity = f.parity;
    b.port().stop_bits = f.stop_bits;
    // 115200 / 9600 = 12, hence the divisor bytes 0Ch and 00h in the expected writes below.
    b.port().baud_rate = 9600;
    b.start_trace();
    ASSERT_EQ(dos::Init_UART(), 1) << b.screen();
    std::vector<Access> writes;
    // Reads are dropped, because the search below needs the writes side by side and the driver may
    // read registers between them.
    for (const Access& a : b.take_trace(kCom1, kCom1 + 7))
        if (a.write) writes.push_back(a);
    // The probe's quieting comes first; the set-up proper starts at IER := 00h, LCR := 80h.
    const std::vector<Access> setup = {
        Wr(kCom1 + 1, 0x00),  Wr(kCom1 + 3, 0x80), Wr(kCom1 + 0, 0x0C), Wr(kCom1 + 1, 0x00),
        Wr(kCom1 + 3, f.lcr), Wr(kCom1 + 4, 0x08), Wr(kCom1 + 2, 0x81)};
    // The order carries meaning. LCR = 80h turns offsets 0 and 1 into the divisor latch, and
    // writing the frame clears that bit, so that later accesses reach the data and
    // interrupt-enable registers again. MCR = 08h sets OUT2 alone, and 81h enables the FIFO with a
    // receive trigger of 8 bytes.
    auto at = std::search(writes.begin(), writes.end(), setup.begin(), setup.end());
    EXPECT_NE(at, writes.end()) << driver_test::show(writes);
    EXPECT_EQ(b.chip().lcr(), f.lcr);
}

INSTANTIATE_TEST_SUITE_P(Driver, LineControl,
                         ::testing::Values(Frame{7, 3, 2, 0x1E}, Frame{8, 0, 1, 0x03},
                                           Frame{5, 1, 1, 0x08}, Frame{6, 0, 2, 0x05}));

TEST(Driver, EverySpeedOfTheTableIsProgrammedLowByteFirst) {
    // A baud_rate of 0 ends the table, so a new row is covered here as soon as it stands before
    // that entry.
    for (unsigned row = 0; dos::gas_baud_to_divisor[row].baud_rate != 0; ++row) {
        const dos::t_baud_divisor& r = dos::gas_baud_to_divisor[row];
        SCOPED_TRACE(r.baud_rate);
        // A new board for each row resets the driver's globals and the chip, so no divisor is left
        // over from the row before.
        Board b;
        b.configure();
        b.port().baud_rate = r.baud_rate;
        b.start_trace();
        ASSERT_EQ(dos::Init_UART(), 1) << b.screen();
        // Reads stay in this trace, so the search also requires that no access at all to the UART
        // comes between opening the latch and writing its two bytes.
        const auto t = b.take_trace(kCom1, kCom1 + 7);
        const std::vector<Access> latch = {Wr(kCom1 + 3, 0x80), Wr(kCom1 + 0, r.divisor_low_byte),
                                           Wr(kCom1 + 1, r.divisor_high_byte)};
        EXPECT_NE(std::search(t.begin(), t.end(), latch.begin(), latch.end()), t.end());
        EXPECT_EQ(b.chip().divisor(), (r.divisor_high_byte << 8) | r.divisor_low_byte);
    }
}

TEST(Driver, InitInstallsTheDriverAndRaisesDtr) {
    Board b;
    // Must be read before init_ok(), which replaces the vector; the driver has to keep this value
    // for Exit_UART to put back.
    const auto ctrl_c = b.m->cpu.vectors[0x23];
    b.init_ok();
    EXPECT_EQ(b.m->cpu.vectors[8 + kIrq4], &dos::Asynch_driver);
    EXPECT_EQ(b.m->cpu.vectors[0x23], b.m->cpu.vectors[0x48]); // Ctrl-C ignored
    EXPECT_EQ(dos::gp_ctrlbrk_vector, ctrl_c);
    // A clear bit in the mask register lets the IRQ through, so bit 4 has to be 0.
    EXPECT_EQ(b.m->pic.imr() & (1u << kIrq4), 0u);
    EXPECT_EQ(b.chip().mcr(), 0x0B); // OUT2, RTS, DTR
    EXPECT_TRUE(b.chip().fifo_enabled());
    // The scripted line starts connected: the flags follow MSR.
    EXPECT_EQ(b.port().dcd_state, 1);
    EXPECT_EQ(b.port().cts_state, 1);
    EXPECT_EQ(b.port().dsr_state, 1);
    // An ASSERT, not an EXPECT: back() on an empty container is undefined, so the test has to stop
    // here if the line saw no control change.
    ASSERT_FALSE(b.line().controls().empty());
    EXPECT_TRUE(b.line().controls().back().dtr);
    EXPECT_TRUE(b.line().controls().back().rts);
}

using driver_test::ModelCase;

class Models : public ::testing::TestWithParam<ModelCase> {};

TEST_P(Models, OnlyAWorkingFifoSendsSixteenPerInterrupt) {
    Board b({.com1 = GetParam().spec});
    b.init_ok();
    // The 16550 case expects 1 although that chip has a FIFO: the driver has to tell a FIFO that
    // works from one that is merely present.
    EXPECT_EQ(b.port().max_tx_chars, GetParam().per_interrupt);
}

INSTANTIATE_TEST_SUITE_P(Driver, Models, ::testing::ValuesIn(driver_test::kModels));

// ---- tear-down ---------------------------------------------------------------------------------

struct ExitCase {
    int16_t drop_dtr;
    // Register values expected after Exit_UART. With drop_dtr 0 the modem lines stay up (0Bh) and
    // the frame stays 8N1 (03h); with drop_dtr 1 all three registers end at zero.
    uint8_t mcr, ier, lcr;
};

std::ostream& operator<<(std::ostream& os, const ExitCase& c) {
    return os << "drop_dtr " << c.drop_dtr;
}

class ExitUart : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitUart, PutsBackVectorsAndMasksTheIrq) {
    const ExitCase c = GetParam();
    Board b;
    b.m->pic.set_imr(0xA8); // IRQ 4 unmasked before: masked after all the same
    const auto irq_vector = b.m->cpu.vectors[8 + kIrq4];
    const auto ctrl_c = b.m->cpu.vectors[0x23];
    b.init_ok();
    dos::Exit_UART(c.drop_dtr);
    // A8h | 10h = B8h: only the bit of IRQ 4 changes. Putting back the mask found at set-up would
    // give A8h and fail.
    EXPECT_EQ(b.m->pic.imr(), 0xB8);
    EXPECT_EQ(b.m->cpu.vectors[8 + kIrq4], irq_vector);
    EXPECT_EQ(b.m->cpu.vectors[0x23], ctrl_c);
    EXPECT_EQ(b.chip().mcr(), c.mcr);
    EXPECT_EQ(b.chip().lcr(), c.lcr);
    EXPECT_FALSE(b.chip().fifo_enabled());
    // Offset 1 is the interrupt-enable register only while bit 7 of LCR is clear, as it is in both
    // expected lcr values.
    EXPECT_EQ(dos::inp(kCom1 + 1), c.ier);
    EXPECT_EQ(b.line().controls().back().dtr, c.drop_dtr == 0);
    EXPECT_EQ(b.line().controls().back().rts, c.drop_dtr == 0);
}

INSTANTIATE_TEST_SUITE_P(Driver, ExitUart,
                         ::testing::Values(ExitCase{0, 0x0B, 0x0F, 0x03},
                                           ExitCase{1, 0x00, 0x00, 0x00}));

TEST(Driver, ExitWithoutASuccessfulInitChangesNothing) {
    // Two ways to have no driver installed: Init_UART never called, and Init_UART called but
    // refused.
    for (const bool tried : {false, true}) {
        SCOPED_TRACE(tried);
        Board b;
        b.configure();
        if (tried) {
            // Bad parity is noticed only after the probe, so in this round the UART has already
            // been touched when Exit_UART is called.
            b.port().parity = 2;
            ASSERT_EQ(dos::Init_UART(), -1);
        }
        const uint8_t mask = b.m->pic.imr();
        const uint8_t mcr = b.chip().mcr();
        b.start_trace();
        dos::Exit_UART(1);
        // Taken over the full port range: Exit_UART may not access the UART, the interrupt
        // controller or any other port.
        EXPECT_TRUE(b.take_trace().empty());
        EXPECT_EQ(b.m->pic.imr(), mask);
        EXPECT_EQ(b.chip().mcr(), mcr);
    }
}

// ---- the probe ----------------------------------------------------------------------------------

struct ProbeCase {
    const char* name;
    std::string com1; // empty: no UART at 3F8h
    uint16_t irq;
    int16_t result;
    // Bounds on the virtual time the probe takes, in nanoseconds. 0 and 0 demand an answer without
    // the clock moving; the failing cases must give up after 3 to 4 seconds.
    uint64_t min_ns, max_ns;
};

NAMED_CASE_PRINTER(ProbeCase, name)

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, AnswersAndLeavesMaskAndVectorAsFound) {
    const ProbeCase& c = GetParam();
    Board b({.com1 = c.com1});
    const uint8_t mask = b.m->pic.imr();
    // IRQs 0-7 use vectors 08h-0Fh, so IRQ 4 is vector 0Ch.
    const auto vector = b.m->cpu.vectors[8 + c.irq];
    const uint64_t start = b.now();
    EXPECT_EQ(dos::Test_for_asynch_port(kCom1, c.irq), c.result);
    const uint64_t took = b.now() - start;
    EXPECT_GE(took, c.min_ns);
    EXPECT_LE(took, c.max_ns);
    EXPECT_EQ(b.m->pic.imr(), mask);
    EXPECT_EQ(b.m->cpu.vectors[8 + c.irq], vector);
    // With an empty com1 the board has no UART, so there is no chip to ask.
    if (!c.com1.empty()) {
        EXPECT_EQ(b.chip().mcr(), 0x00); // DTR and RTS off
        EXPECT_EQ(dos::inp(kCom1 + 1), 0x00);
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, Probe,
                         ::testing::Values(ProbeCase{"working_uart", "scripted", 4, 1, 0, 0},
                                           ProbeCase{"no_uart", "", 4, -1, 3000 * kMs, 4000 * kMs},
                                           ProbeCase{"other_irq", "scripted", 3, -1, 3000 * kMs,
                                                     4000 * kMs}),
                         testing_support::CaseName());

// ---- character operations ---------------------------------------------------------------------

TEST(Driver, SendCharKicksOnlyAnEmptyRing) {
    Board b;
    b.init_ok();
    dos::disable(); // nothing leaves the ring while we look
    b.start_trace();
    ASSERT_EQ(dos::Send_char(1, 'A'), 1);
    // The first byte finds the ring empty, so Send_char switches the transmitter-empty interrupt
    // (bit 1) off and on: 0Dh, then 0Fh. That off-to-on step makes an idle UART raise the
    // interrupt again, and the handler then starts sending.
    EXPECT_EQ(b.take_trace(), (std::vector<Access>{Wr(kCom1 + 1, 0x0D), Wr(kCom1 + 1, 0x0F)}));
    b.start_trace();
    ASSERT_EQ(dos::Send_char(1, 'B'), 1);
    // With 'A' still in the ring the interrupt is already pending and will take 'B' as well, so no
    // port access is needed.
    EXPECT_TRUE(b.take_trace().empty());
    dos::enable();
    ASSERT_TRUE(b.spin_until([&] { return b.line().sent_bytes() == "AB"; }));
}

// One slot always stays free, because equal head and tail mean empty; a completely full ring would
// look the same. Interrupts are off so that no byte leaves while the ring fills.
TEST(Driver, TheTransmitRingHolds10239Bytes) {
    Board b;
    b.init_ok();
    dos::disable();
    for (int k = 0; k < 10239; ++k) {
        ASSERT_EQ(dos::Check_overflow(1), 1) << k;
        ASSERT_EQ(dos::Send_char(1, static_cast<uint8_t>(k)), 1) << k;
    }
    EXPECT_EQ(dos::Check_overflow(1), 0);
    EXPECT_EQ(b.screen(), "");
    EXPECT_EQ(dos::Send_char(1, 'X'), -1);
    EXPECT_EQ(b.screen(), "Send_char: transmit buffer overflow!\n");
    // The refused 'X' must leave the ring as it was, with nothing overwritten and the count
    // unchanged.
    EXPECT_EQ(b.tx_count(), 10239u);
    dos::enable();
}

TEST(Driver, SendStringStopsAtTheFirstFailure) {
    Board b;
    b.init_ok();
    dos::disable();
    EXPECT_EQ(dos::Send_string(1, ""), 0);
    EXPECT_EQ(b.tx_count(), 0u);
    // Leaves room for exactly three bytes: K, Q and Z go in and N is refused. The result is 3, and
    // the single message shows that E, X and T were not tried.
    for (int k = 0; k < 10239 - 3; ++k)
        ASSERT_EQ(dos::Send_char(1, '.'), 1);
    EXPECT_EQ(dos::Send_string(1, "KQZNEXT"), 3);
    EXPECT_EQ(b.screen(), "Send_char: transmit buffer overflow!\n");
    dos::enable();
}

struct ReadStringCase {
    std::string incoming;
    uint16_t length;
    std::string stored;
};

std::ostream& operator<<(std::ostream& os, const ReadStringCase& c) {
    return os << "incoming \"" << c.incoming << "\", length " << c.length;
}

class ReadString : public ::testing::TestWithParam<ReadStringCase> {};

TEST_P(ReadString, StopsAtTheEndByteOrTheLength) {
    const ReadStringCase& c = GetParam();
    Board b;
    b.init_ok();
    // The bytes come 1 ms in the future, so Read_string starts on an empty ring and has to wait
    // for them.
    b.line().receive(b.now() + kMs, c.incoming);
    uint8_t buf[16] = {};
    dos::Read_string(1, buf, 0x0D, c.length);
    // The buffer starts zeroed and no case stores more than 5 of its 16 bytes, so a zero always
    // ends the string. The end byte itself is stored: "AB\r" comes back whole.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Driver, ReadString,
                         ::testing::Values(ReadStringCase{"AB\r", 5, "AB\r"},
                                           ReadStringCase{"ABCDEFG", 5, "ABCDE"},
                                           ReadStringCase{"\rAB", 5, "\r"},
                                           ReadStringCase{"XY", 1, "X"}));

TEST(Driver, BytesSentBeforeSetUpWaitForDtr) {
    Board b;
    b.line().receive(0, "early"); // before DTR: held in the line, not lost to FIFO resets
    b.run_until(kMs);
    EXPECT_EQ(b.line().waiting(), 5u);
    b.init_ok();
    uint8_t buf[8] = {};
    // 'y' is the last letter of "early" and also the fifth byte, so the end byte and the length
    // stop the read at the same place.
    dos::Read_string(1, buf, 'y', 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "early");
}

using Change = vpc::ScriptedBackend::LineChange;

struct QueryCase {
    const char* name;
    // Called with the UART's base address, not with a port number as the character operations are.
    int16_t (*query)(int16_t);
    vpc::ScriptedBackend::LineChange change;
    // The line's own bit in the modem status register, returned in place and not reduced to 1:
    // carrier detect is bit 7, so 80h.
    int16_t on;
};

NAMED_CASE_PRINTER(QueryCase, name)

class ModemQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ModemQuery, ReadsTheLineWhateverTheFlagsSay) {
    const QueryCase& c = GetParam();
    Board b;
    // Drops the lines before set-up, so that the first query has a 0 to find.
    b.line().change_lines(0, Change{.dcd = false, .cts = false, .dsr = false});
    b.init_ok();
    dos::disable(); // keep the modem-status interrupt from reading MSR first
    b.line().change_lines(b.now() + kMs, c.change);
    EXPECT_EQ(c.query(kCom1), 0);
    b.run_until(b.now() + 2 * kMs);
    // With interrupts off the handler could not update the driver's stored flags, so the new state
    // can only come from reading the register itself.
    EXPECT_EQ(c.query(kCom1), c.on);
    dos::enable();
}

INSTANTIATE_TEST_SUITE_P(
    Driver, ModemQuery,
    ::testing::Values(QueryCase{"cd", dos::Check_CD, Change{.dcd = true}, 0x80},
                      QueryCase{"cts", dos::Check_CTS, Change{.cts = true}, 0x10},
                      QueryCase{"dsr", dos::Check_DSR, Change{.dsr = true}, 0x20},
                      QueryCase{"ring", dos::Check_RING, Change{.ri = true}, 0x40}),
    testing_support::CaseName());

} // namespace
