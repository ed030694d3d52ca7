// The receive disciplines alone, on the virtual clock: a real 16550A-family chip, the tests'
// scripted line, and time moved from one deadline of the discipline to the next. Each test
// holds one discipline to the guarantee its header states.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/clock.h"
#include "platform/board/log.h"
#include "platform/board/rx_discipline.h"
#include "platform/chips/uart16550.h"
#include "support/scripted_backend.h"

namespace vpc {
namespace {

constexpr uint64_t kUs = 1'000;

// The program's waits as a test sets them.
struct TestWaits final : WaitWatch {
    uint64_t waits = 0, mark = 0;
    int asked = 0;
    void restart() override { mark = waits; }
    bool waited() const override { return waits != mark; }
    void call_when_waiting() override { ++asked; }
};

struct Wire {
    VirtualClock clock;
    Log log;
    Uart16550 uart;
    ScriptedBackend line{LineContext{"COM1", log, clock, {}}};
    TestWaits waits;
    std::unique_ptr<RxDiscipline> rx;

    // 19200 bit/s 8N1 (divisor 6), the FIFO on with the trigger at 8 or off.
    explicit Wire(UartModel model, bool fifo = true) : uart(model) {
        uart.write(Uart16550::kLcr, 0x80);
        uart.write(0, 6);
        uart.write(1, 0);
        uart.write(Uart16550::kLcr, 0x03);
        if (fifo) uart.write(Uart16550::kIirFcr, 0x87);
        uart.write(Uart16550::kIer, 0x01);
        uart.write(Uart16550::kMcr, 0x0B);
    }
    uint64_t ct() const { return uart.char_time_ns(); }
    // Moves the clock to `t` and lets the discipline act there.
    void at(uint64_t t) {
        clock.set(t);
        uart.advance(clock.now());
        rx->pump(clock.now());
    }
    // Reads everything the receiver holds.
    std::string drain() {
        std::string s;
        while (uart.read(Uart16550::kLsr) & Uart16550::kLsrDataReady)
            s.push_back(static_cast<char>(uart.read(Uart16550::kRbrThr)));
        return s;
    }
};

// Paced: every character a character time after the last, one per catch-up, and a late
// catch-up shifts the rest of the schedule instead of squeezing it.
TEST(PacedRx, CharactersNeverCloserThanACharacterTime) {
    for (const bool late : {false, true}) {
        Wire w(UartModel::U16450, false);
        w.rx = make_paced_rx(w.uart, w.line);
        const std::string text = "a paced line, read by a fast receiver";
        w.line.receive(0, text);
        w.rx->bytes_seen(0);
        std::string got;
        std::vector<uint64_t> when;
        for (int guard = 0; guard < 1000 && got.size() < text.size(); ++guard) {
            uint64_t t = w.rx->deadline(w.clock.now());
            ASSERT_NE(t, kNever) << "late " << late << " after " << got.size() << " bytes";
            // Every fifth catch-up comes three character times late, as a late host thread.
            if (late && when.size() % 5 == 4) t += 3 * w.ct();
            w.at(t);
            const std::string s = w.drain();
            ASSERT_LE(s.size(), 1u) << "two characters in one catch-up";
            if (!s.empty()) {
                got += s;
                when.push_back(w.clock.now());
            }
        }
        EXPECT_EQ(got, text) << "late " << late;
        for (size_t i = 1; i < when.size(); ++i)
            EXPECT_GE(when[i] - when[i - 1], w.ct()) << "late " << late << ", byte " << i;
    }
}

// Paced, into a receiver of one character that nobody reads: the line overruns it, as a real
// line does; the FIFO's trigger level is the wake, the bytes below it wake nobody.
TEST(PacedRx, OverrunsAFullReceiverAndWakesAtTheTrigger) {
    Wire one(UartModel::U16450, false);
    one.rx = make_paced_rx(one.uart, one.line);
    one.line.receive(0, "xyz");
    for (int i = 0; i < 4; ++i) // the first stages the line's bytes
        one.at(one.rx->deadline(one.clock.now()));
    EXPECT_TRUE(one.uart.read(Uart16550::kLsr) & Uart16550::kLsrOverrun);
    EXPECT_EQ(one.drain(), "z");

    Wire fifo(UartModel::U16550A);
    fifo.rx = make_paced_rx(fifo.uart, fifo.line);
    fifo.line.receive(0, "0123456789");
    fifo.at(0); // stages the line's bytes
    const uint64_t first = fifo.rx->deadline(0);
    EXPECT_EQ(fifo.rx->wake_deadline(0), first + 7 * fifo.ct())
        << "the eighth character reaches the trigger level";
}

// Paced: a running stream lets the machine gather up to a stage's worth of line time into one
// wake; the first character after a pause is not gathered, so it ends its wait on time.
TEST(PacedRx, OnlyARunningStreamIsGathered) {
    Wire w(UartModel::U16550A);
    w.rx = make_paced_rx(w.uart, w.line);
    w.line.receive(0, "ab");
    w.at(0);
    EXPECT_EQ(w.rx->stream_gap(0), 0u) << "the first character of a stream";
    w.at(w.rx->deadline(0));
    EXPECT_EQ(w.rx->stream_gap(w.clock.now()), std::min(kPacedStage * w.ct(), kMaxGather));
    w.at(w.rx->deadline(w.clock.now()));
    w.line.receive(w.clock.now() + 50 * w.ct(), "c");
    w.at(w.clock.now() + 50 * w.ct());
    EXPECT_EQ(w.rx->stream_gap(w.clock.now()), 0u) << "after a pause";
}

// Nominal: a burst is never more than the receiver has room for, and the next burst of a
// stream waits for its nominal time and for the program to have waited, or kHoldMax.
TEST(NominalRx, BurstsFitAndWaitForTheProgram) {
    Wire w(UartModel::U16550A);
    w.uart.set_nominal_bps(kNominalBps);
    w.rx = make_nominal_rx(w.uart, w.line, w.waits);
    w.line.receive(0, std::string(10, 'o')); // already in the FIFO
    w.at(0);
    ASSERT_EQ(w.uart.rx_level(), 10u);
    w.line.receive(0, std::string(40, 'n'));
    ++w.waits.waits; // the program has waited since that burst
    const uint64_t next = w.rx->deadline(0);
    w.at(next);
    EXPECT_EQ(w.uart.rx_level(), 16u) << "the burst fills the FIFO's room and no more";
    EXPECT_FALSE(w.uart.read(Uart16550::kLsr) & Uart16550::kLsrOverrun);
    EXPECT_EQ(w.drain().size(), 16u);

    // The program has not waited: the next burst is held, however long the line is free.
    const uint64_t free = w.rx->deadline(w.clock.now());
    w.at(free + 100 * kUs);
    EXPECT_EQ(w.uart.rx_level(), 0u);
    EXPECT_GE(w.waits.asked, 1) << "the line asks to hear of the next wait";
    // It waits: the burst comes at the next catch-up.
    ++w.waits.waits;
    w.at(w.clock.now() + kUs);
    EXPECT_EQ(w.uart.rx_level(), 16u);
    w.drain();
    // A program that never waits gets the rest after kHoldMax.
    w.at(w.rx->deadline(w.clock.now()));
    EXPECT_EQ(w.uart.rx_level(), 0u);
    const uint64_t hold = w.rx->deadline(w.clock.now());
    EXPECT_GE(hold, w.clock.now() + kHoldMax - w.ct() * kBurst);
    w.at(hold);
    EXPECT_EQ(w.uart.rx_level(), 16u);
}

// Nominal: bytes read ahead while the receiver had little room do not make the next burst
// small. The program takes the receiver down to one below the trigger level, one character
// an interrupt, so each burst must fill the room there is when it comes.
TEST(NominalRx, ABurstFillsTheRoomThereIsWhenItComes) {
    Wire w(UartModel::U16550A);
    w.uart.set_nominal_bps(kNominalBps);
    w.rx = make_nominal_rx(w.uart, w.line, w.waits);
    w.line.receive(0, std::string(8, 'a'));
    w.at(0);
    ASSERT_EQ(w.uart.rx_level(), 8u);
    w.line.receive(0, std::string(40, 'b'));
    for (int round = 0; round < 3; ++round) {
        // The line is free again while the receiver holds 8: the next burst is read with 8
        // bytes of room and held until the program waits.
        w.at(std::max(w.clock.now() + kUs, w.rx->deadline(w.clock.now())));
        ASSERT_EQ(w.uart.rx_level(), 8u);
        w.uart.read(Uart16550::kRbrThr); // the interrupt takes one: 9 bytes of room
        ++w.waits.waits;
        w.at(w.clock.now() + kUs);
        EXPECT_EQ(w.uart.rx_level(), 16u) << "round " << round;
        for (int k = 0; k < 8; ++k) // the interrupts take it down to the trigger level
            w.uart.read(Uart16550::kRbrThr);
    }
}

// Nominal, gathered: only a stream whose next burst is known to wait may share a wake, and a
// gathered wake's replay, in which the program's main line may take the machine's time past
// a burst's moment before it waits again, costs the line none of its pace.
TEST(NominalRx, AWaitingStreamIsGatheredAndKeepsItsPace) {
    Wire w(UartModel::U16550A);
    w.uart.set_nominal_bps(kNominalBps);
    w.rx = make_nominal_rx(w.uart, w.line, w.waits);
    EXPECT_EQ(w.rx->stream_gap(0), 0u) << "nothing received yet";
    w.line.receive(0, std::string(40, 's'));
    w.at(0);
    ASSERT_EQ(w.drain().size(), 16u);
    EXPECT_EQ(w.rx->stream_gap(0), kNominalGather) << "the rest of the stream waits";
    // The replay passes the next burst's moment by 3 ms before the program waits again.
    const uint64_t free = w.rx->deadline(0);
    w.at(free + 3'000 * kUs);
    EXPECT_EQ(w.uart.rx_level(), 0u);
    ++w.waits.waits;
    w.at(w.clock.now() + kUs);
    ASSERT_EQ(w.drain().size(), 16u);
    EXPECT_EQ(w.rx->deadline(w.clock.now()), w.clock.now() + kHoldMax)
        << "the next burst waits for the program at once";
    ++w.waits.waits;
    EXPECT_EQ(w.rx->deadline(w.clock.now()), free + kBurst * w.ct())
        << "the stream goes on where the last burst ended";
    w.at(w.clock.now() + kUs);
    ASSERT_EQ(w.drain().size(), 8u);
    ++w.waits.waits;
    w.at(w.rx->deadline(w.clock.now()));
    EXPECT_EQ(w.rx->stream_gap(w.clock.now()), 0u) << "the stream has ended";
}

// Device: bytes enter as far as the receiver has room; the rest wait in the line and come
// once the program has read.
TEST(DeviceRx, FillsTheRoomAndKeepsTheRest) {
    Wire w(UartModel::U16550A);
    w.rx = make_device_rx(w.uart, w.line);
    w.line.receive(0, std::string(20, 'd'));
    w.at(0);
    EXPECT_EQ(w.uart.rx_level(), 16u);
    EXPECT_TRUE(w.rx->waits_for_room());
    EXPECT_FALSE(w.uart.read(Uart16550::kLsr) & Uart16550::kLsrOverrun);
    EXPECT_EQ(w.line.waiting(), 4u);
    EXPECT_EQ(w.drain().size(), 16u);
    w.at(w.clock.now());
    EXPECT_EQ(w.drain(), "dddd");
    EXPECT_FALSE(w.rx->waits_for_room());
}

// Characters below the trigger level that the FIFO's time-out hands over one at a time: the
// thread wakes once, when the last of them is due (the rest are replayed at their own moments
// on that wake), and a lone character wakes it at its own time-out. The chain never holds the
// first time-out back by more than the line's gathering.
TEST(RxDisciplines, ATimeOutChainWakesOnceForTheLastCharacter) {
    struct Case {
        const char* what;
        bool nominal;
        uint64_t gather;
    };
    const Case cases[] = {{"nominal", true, kNominalGather}, {"paced", false, kMaxGather}};
    for (const Case& c : cases) {
        for (const unsigned n : {1u, 3u, 7u}) {
            Wire w(UartModel::U16550A);
            if (c.nominal) {
                w.uart.set_nominal_bps(kNominalBps);
                w.rx = make_nominal_rx(w.uart, w.line, w.waits);
            } else {
                w.rx = make_paced_rx(w.uart, w.line);
            }
            w.line.receive(0, std::string(n, 't'));
            w.rx->bytes_seen(0);
            for (int guard = 0; guard < 100 && w.uart.rx_level() < n; ++guard)
                w.at(std::max(w.clock.now(), w.rx->deadline(w.clock.now())));
            ASSERT_EQ(w.uart.rx_level(), n) << c.what << " " << n;
            // The line finds nothing more once the last character has passed.
            const uint64_t next = w.rx->deadline(w.clock.now());
            if (next < w.uart.rx_timeout_deadline()) w.at(next);
            const uint64_t first = w.uart.rx_timeout_deadline();
            const uint64_t chain = std::min((n - 1) * 4 * w.ct(), c.gather);
            EXPECT_EQ(w.rx->wake_deadline(w.clock.now()), first + chain) << c.what << " " << n;
        }
    }
}

} // namespace
} // namespace vpc
