// The terminal's way out: the last signal queued before the end reaches the line, even when
// it still waits in the ring behind a busy transmitter when the terminal ends.
#include <gtest/gtest.h>

#include "terminal/vistrel.h"
#include "uart/driver_board.h"

using driver_test::Board;

namespace {
vpc::Handler g_timer;
// The BIOS tick service, with time moving on by some character times at each call: the
// machine then catches up with the UART at the next port access, as it does when the host
// runs the program late.
void late_timer() {
    g_timer();
    static_cast<vpc::VirtualClock&>(vpc::current().clock()).advance(100'000);
}
} // namespace

TEST(Quit, LastSignalLeavesBeforeTheFifoIsReset) {
    Board b;
    b.init_ok();
    // Two bytes go straight into the UART; the rest waits in the ring for the next
    // transmitter-empty interrupt, which the UART raises only once the first two are gone.
    ASSERT_EQ(dos::Send_string(1, "KQZABRT"), 7);
    g_timer = b.m->cpu.vectors[0x1A];
    b.m->cpu.vectors[0x1A] = late_timer;
    try {
        dos::quit(0, "");
    } catch (const vpc::Terminated& t) {
        EXPECT_EQ(t.code, 0);
    }
    b.m->com[0]->finish();
    EXPECT_EQ(b.line().sent_bytes(), "KQZABRT");
    EXPECT_EQ(dos::gp_port_info->tx_head, dos::gp_port_info->tx_tail);
}

TEST(Quit, WaitsAtMostTwoSecondsForAStuckTransmitter) {
    Board b;
    b.init_ok(/*obey_rts_cts=*/true);
    b.line().change_lines(0, {.cts = false}); // the peer holds transmission
    b.run_until(1'000'000);
    ASSERT_EQ(dos::Send_string(1, "KQZABRT"), 7);
    const uint64_t start = b.now();
    try {
        dos::quit(0, "");
    } catch (const vpc::Terminated&) {
    }
    const double waited = static_cast<double>(b.now() - start) / 1e9;
    EXPECT_GE(waited, 1.9);
    EXPECT_LE(waited, 2.2);
}
