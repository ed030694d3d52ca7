// The picture host and the terminal over the other lines a user has: the host connecting to a
// terminal that listens (tcp:), the host on the terminal's pseudo-terminal as on a serial port,
// and one listening host serving two terminals at the same time.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "host_process.h"
#include "support/record_reader.h"
#include "terminal_helpers.h"

using e2e::demo_records;
using e2e::HostProcess;
using e2e::kLeft;
using e2e::kTop;
using e2e::MonitorClient;
using e2e::next_picture;
using e2e::ok;
using e2e::run_program;
using e2e::screen_pixel;
using e2e::TerminalRun;
using e2e::word_after;
using testing_support::read_record;
using testing_support::ReadRecord;

namespace {

// Whether the screen shows picture `n` of the built-in ones: a few of its pixels, by index and
// colour.
bool shows_demo(MonitorClient& m, size_t n) {
    const ReadRecord& r = demo_records().at(n);
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{50, 40}, std::pair{90, 60}}) {
        const e2e::Pixel p = screen_pixel(m, kLeft + x, kTop + y);
        if (p.index != r.pixels[static_cast<size_t>(y) * 100 + x] || p.dac != r.dac_at(x, y))
            return false;
    }
    return true;
}

// Through the menu to the pictures, every picture shown and checked, back to the menu, Q.
// The number of pictures seen as the record said.
int view_all_and_quit(MonitorClient& m) {
    if (!ok(m.request("wait text \"Q quit\" 20000"))) return -1;
    m.request("type v");
    if (!ok(m.request("wait text DONE 20000"))) return -2;
    int seen = 0;
    while (seen < 6) {
        if (!shows_demo(m, static_cast<size_t>(seen) % 4)) return -3;
        ++seen;
        m.request("events");
        m.request("key Space");
        if (!next_picture(m)) break;
    }
    m.request("wait text \"That was the last picture.\" 10000");
    m.request("type q");
    m.request("wait exit 10000");
    return seen;
}

// The terminal listens (PC_COM1=listen:0) and the host connects to it with --line tcp:.
TEST(HostLines, HostConnectsToAListeningTerminal) {
    TerminalRun t("listen:0");
    int seen = 0, host_code = -1;
    std::string host_err;
    t.opt.during = [&](pid_t pid) {
        const std::string where = word_after(t.pc_log, "waiting for a connection on ");
        if (where.empty()) {
            kill(pid, SIGTERM);
            return;
        }
        HostProcess host({"--demo", "--line", "tcp:" + where});
        MonitorClient m(t.mon);
        seen = view_all_and_quit(m);
        host_code = host.wait_exit(20000);
        host_err = host.err();
    };
    const auto r = run_program(VISTREL_BIN, t.opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(host_code, 0) << host_err;
    EXPECT_NE(host_err.find("the link has ended: 4 pictures shown, 0 resends"), std::string::npos)
        << host_err;
}

// The terminal's line is a pseudo-terminal (PC_COM1=pty); the host opens its other side as it
// would a serial port, with a speed.
TEST(HostLines, HostOnTheTerminalsPseudoTerminal) {
    TerminalRun t("pty");
    int seen = 0, host_code = -1;
    std::string host_err;
    t.opt.during = [&](pid_t pid) {
        const std::string pts = word_after(t.pc_log, "waiting for ");
        if (pts.rfind("/dev/", 0) != 0) {
            kill(pid, SIGTERM);
            return;
        }
        HostProcess host({"--demo", "--line", pts, "--baud", "19200"});
        MonitorClient m(t.mon);
        seen = view_all_and_quit(m);
        host_code = host.wait_exit(20000);
        host_err = host.err();
    };
    const auto r = run_program(VISTREL_BIN, t.opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(host_code, 0) << host_err;
    EXPECT_NE(host_err.find("at 19200 bit/s"), std::string::npos) << host_err;
    EXPECT_NE(host_err.find("4 pictures shown"), std::string::npos) << host_err;
}

// One listening host, two terminals at the same time, each in its own session and its own
// place in the list: the first holds its first picture on the screen while the second comes
// to its own first picture; then both go on.
TEST(HostLines, OneHostTwoTerminalsAtOnce) {
    HostProcess host({"--demo", "--line", "listen:0"});
    const uint16_t port = host.listening_port();
    ASSERT_NE(port, 0) << host.err();
    std::promise<void> a_showing, b_showing;
    auto a_ready = a_showing.get_future().share();
    auto b_ready = b_showing.get_future().share();
    struct Side {
        std::unique_ptr<TerminalRun> run;
        e2e::RunResult result;
        std::string problem = "did not run";
        int seen = 0;
    } a, b;
    // Each side: its first picture, a word to the other, then the rest once the other has
    // its first picture too.
    auto work = [&](Side& s, std::promise<void>& mine, std::shared_future<void> other, bool first) {
        s.run = std::make_unique<TerminalRun>("tcp:127.0.0.1:" + std::to_string(port));
        s.run->opt.during = [&](pid_t) {
            MonitorClient m(s.run->mon);
            if (!first && other.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                s.problem = "the other terminal did not show its picture";
                return;
            }
            m.request("wait text \"Q quit\" 20000");
            m.request("type v");
            if (!ok(m.request("wait text DONE 20000")) || !shows_demo(m, 0)) {
                s.problem = "no first picture";
                mine.set_value();
                return;
            }
            mine.set_value();
            if (first && other.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                s.problem = "the other terminal did not show its picture";
                return;
            }
            for (s.seen = 1; s.seen < 4; ++s.seen) {
                m.request("events");
                m.request("key Space");
                if (!next_picture(m) || !shows_demo(m, static_cast<size_t>(s.seen))) break;
            }
            m.request("events");
            m.request("key Space");
            m.request("wait text \"That was the last picture.\" 10000");
            m.request("type q");
            m.request("wait exit 10000");
            s.problem = "";
        };
        s.result = run_program(VISTREL_BIN, s.run->opt);
    };
    std::thread ta([&] { work(a, a_showing, b_ready, true); });
    std::thread tb([&] { work(b, b_showing, a_ready, false); });
    ta.join();
    tb.join();
    for (Side* s : {&a, &b}) {
        EXPECT_FALSE(s->result.timed_out);
        EXPECT_EQ(s->problem, "");
        EXPECT_EQ(s->result.code, 0) << s->result.err;
        EXPECT_EQ(s->seen, 4);
    }
    EXPECT_TRUE(host.wait_for("session 1: the link has ended: 4 pictures shown")) << host.err();
    EXPECT_TRUE(host.wait_for("session 2: the link has ended: 4 pictures shown")) << host.err();
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_NE(host.err().find("2 sessions served, 0 failed, 0 cut off"), std::string::npos)
        << host.err();
}

} // namespace
