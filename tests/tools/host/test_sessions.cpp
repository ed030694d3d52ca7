// The host's sessions against terminals simulated on TCP sockets: many at once in one
// process, a terminal that hangs up or goes silent, the order of the pictures.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/host_process.h"
#include "support/memory_bound.h"
#include "support/record_reader.h"
#include "support/sim_terminal.h"

using e2e::HostProcess;
using host_tests::kHandshake;
using host_tests::SimTerminal;
using testing_support::read_record;
using testing_support::ReadRecord;

namespace {

// 200 terminals at once in one host, each with its own session: all connected before any is
// served to the end, each given the first picture whole; one hangs up in the middle of its
// record and only its session ends.
TEST(HostSessions, TwoHundredTerminalsAtOnce) {
    constexpr int kTerminals = 200;
    constexpr int kQuitter = 57;
    HostProcess host({"--demo", "--line", "listen:0"});
    const uint16_t port = host.listening_port();
    ASSERT_NE(port, 0) << host.err();
    std::vector<std::unique_ptr<SimTerminal>> t;
    for (int i = 0; i < kTerminals; ++i) {
        t.push_back(std::make_unique<SimTerminal>(port));
        ASSERT_TRUE(t.back()->connected()) << "terminal " << i;
    }
    for (int i = 0; i < kTerminals; ++i) {
        ASSERT_EQ(t[i]->take(10), kHandshake) << "terminal " << i;
        t[i]->send("KQZCONT");
    }
    for (int i = 0; i < kTerminals; ++i) {
        ASSERT_NE(t[i]->take_until("Q quit\r\n"), "") << "terminal " << i;
        t[i]->send("V");
    }
    for (int i = 0; i < kTerminals; ++i) {
        ASSERT_EQ(t[i]->take(10), kHandshake) << "terminal " << i;
        t[i]->send("KQZCONT");
    }
    for (int i = 0; i < kTerminals; ++i) {
        ASSERT_EQ(t[i]->take(10), kHandshake) << "terminal " << i;
        t[i]->send("KQZCONT");
    }
    // The quitter takes part of its record and hangs up.
    ASSERT_EQ(t[kQuitter]->take(1000).size(), 1000u);
    t[kQuitter]->hang_up();
    std::string first;
    for (int i = 0; i < kTerminals; ++i) {
        if (i == kQuitter) continue;
        const std::string size = t[i]->take(2);
        ASSERT_EQ(size.size(), 2u) << "terminal " << i;
        const size_t field = static_cast<uint8_t>(size[0]) * 256u + static_cast<uint8_t>(size[1]);
        const std::string rec = size + t[i]->take(field + 4);
        const ReadRecord r = read_record(rec);
        ASSERT_TRUE(r.ok) << "terminal " << i << ": " << r.problem;
        if (first.empty()) first = rec;
        EXPECT_EQ(rec, first) << "every session starts with the first picture";
        t[i]->send("KQZNEXTKQZNEXTKQZNEXT");
    }
    // Each goes on with the second picture: the reply byte, then its handshake.
    for (int i = 0; i < kTerminals; ++i) {
        if (i == kQuitter) continue;
        ASSERT_EQ(t[i]->take(11), std::string(1, '\x01') + kHandshake) << "terminal " << i;
    }
    EXPECT_TRUE(host.wait_for("session " + std::to_string(kQuitter + 1) +
                              ": the terminal hung up during a picture"))
        << host.err();
    EXPECT_TRUE(host.running());
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_NE(host.err().find("1 session served, 1 failed, 199 cut off"), std::string::npos)
        << host.err();
}

// A terminal that connects and never answers is given up, with a message that says so.
TEST(HostSessions, SilentTerminalIsTimedOut) {
    HostProcess host({"--demo", "--line", "listen:0", "--timeout", "0.5"});
    const uint16_t port = host.listening_port();
    ASSERT_NE(port, 0) << host.err();
    SimTerminal quiet(port);
    ASSERT_EQ(quiet.take(10), kHandshake);
    EXPECT_TRUE(quiet.closed_by_host());
    EXPECT_TRUE(host.wait_for("session 1: the terminal has not answered the handshake for "
                              "0.50 s"))
        << host.err();
    host.signal(SIGINT);
    EXPECT_EQ(host.wait_exit(), 0);
}

// Copies of a signal are counted once: the three KQZNEXT of one picture advance by one
// picture, and copies that arrive while the host waits for KQZCONT are passed over. A bad
// checksum's KQZRESD brings the same record again, not a new one.
TEST(HostSessions, RepeatedSignalsCountOnce) {
    HostProcess host({"--demo", "--line", "listen:0"});
    const uint16_t port = host.listening_port();
    ASSERT_NE(port, 0) << host.err();
    SimTerminal t(port);
    const std::string first = t.to_first_record();
    ASSERT_TRUE(read_record(first).ok);
    t.send("KQZRESDKQZRESDKQZRESD");
    ASSERT_EQ(t.take(1), "\x01");
    t.send("KQZRESDKQZRESDKQZRESD"); // a key pressed while the reply was awaited
    EXPECT_EQ(t.record(), first);
    t.send("KQZNEXTKQZNEXTKQZNEXT");
    ASSERT_EQ(t.take(1), "\x01");
    const std::string second = t.record();
    ASSERT_TRUE(read_record(second).ok);
    EXPECT_NE(second, first);
    t.send("KQZNEXTKQZNEXTKQZNEXT");
    ASSERT_EQ(t.take(1), "\x01");
    const std::string third = t.record();
    EXPECT_NE(third, second);
    EXPECT_NE(third, first);
    t.send("KQZABRT");
    EXPECT_TRUE(host.wait_for("the terminal gave up the link")) << host.err();
    t.hang_up();
    EXPECT_TRUE(host.wait_for("the link has ended: 2 pictures shown, 1 resend")) << host.err();
}

// The order of the pictures: in turn, or shuffled (each picture once a round, a seed giving
// the same order again), and with --loop the round begins again after the last.
TEST(HostSessions, OrderShuffleAndLoop) {
    auto records = [](const std::vector<std::string>& args, int count) {
        std::vector<std::string> out;
        HostProcess host(args);
        const uint16_t port = host.listening_port();
        if (!port) return out;
        SimTerminal t(port);
        out.push_back(t.to_first_record());
        for (int i = 1; i < count; ++i) {
            t.send("KQZNEXTKQZNEXTKQZNEXT");
            if (t.take(1) != "\x01") break;
            out.push_back(t.record());
        }
        return out;
    };
    const auto in_turn = records({"--demo", "--line", "listen:0", "--loop"}, 5);
    ASSERT_EQ(in_turn.size(), 5u);
    EXPECT_EQ(std::set<std::string>(in_turn.begin(), in_turn.begin() + 4).size(), 4u);
    EXPECT_EQ(in_turn[4], in_turn[0]) << "--loop begins again with the first";
    const auto a = records({"--demo", "--line", "listen:0", "--shuffle", "--seed", "11"}, 4);
    const auto b = records({"--demo", "--line", "listen:0", "--shuffle", "--seed", "11"}, 4);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::set<std::string>(a.begin(), a.end()),
              std::set<std::string>(in_turn.begin(), in_turn.begin() + 4));
    std::vector<std::string> orders;
    for (const char* seed : {"1", "2", "3", "4", "5"}) {
        const auto r = records({"--demo", "--line", "listen:0", "--shuffle", "--seed", seed}, 4);
        std::string order;
        for (const std::string& rec : r)
            for (size_t k = 0; k < 4; ++k)
                if (rec == in_turn[k]) order += static_cast<char>('1' + k);
        orders.push_back(order);
    }
    EXPECT_GT(std::set<std::string>(orders.begin(), orders.end()).size(), 1u)
        << "five seeds, one order";
}

// A terminal that answers the handshake and then sends keys without ever reading what they
// bring: the host does not read its keys while their answers wait for the line (so neither its
// memory nor the session grows with them, nor do they keep the session alive), and gives the
// session up once the line has taken nothing for the time-out. A terminal beside it is
// served all along.
TEST(HostSessions, TerminalThatNeverReadsIsBounded) {
    HostProcess host({"--demo", "--line", "listen:0", "--timeout", "1"});
    const uint16_t port = host.listening_port();
    ASSERT_NE(port, 0) << host.err();
    SimTerminal flood(port);
    ASSERT_EQ(flood.take(10), kHandshake);
    flood.send("KQZCONT");
    // Each L asks for the list, some hundred bytes: 2 MiB of them would be 200 MB of answers.
    const std::string keys(4096, 'L');
    size_t sent = 0;
    while (sent < (2u << 20)) {
        const ssize_t n = flood.send_some(keys, 2000);
        if (n <= 0) break; // the line takes no more, or the host has closed it
        sent += static_cast<size_t>(n);
    }
    SimTerminal other(port);
    EXPECT_TRUE(read_record(other.to_first_record()).ok) << host.err();
    // Unread: reading here would take the answers and let the host go on.
    EXPECT_TRUE(host.wait_for("session 1: the terminal has taken nothing of what the host sent "
                              "for 1.00 s"))
        << "after " << sent << " bytes of keys: " << host.err();
    EXPECT_TRUE(flood.closed_by_host());
    host.signal(SIGTERM);
    ASSERT_EQ(host.wait_exit(), 0) << host.err();
    const long max_rss_kib = host.usage().ru_maxrss;
    EXPECT_LT(max_rss_kib, host_tests::peak_memory_bound_kib(64 * 1024))
        << "the host grew with the keys it was sent";
    std::printf("host peak memory after %zu bytes of keys: %ld KiB\n", sent, max_rss_kib);
}

// Out of descriptors (a limit of 40), the host takes the terminals it can; the others wait in
// the listening socket until a session ends. It says so once, does not spin on the socket
// meanwhile, says once that it takes terminals again, and then serves those that waited.
TEST(HostSessions, OutOfDescriptorsTheRestWait) {
    constexpr int kTerminals = 60;
    HostProcess host({"--demo", "--line", "listen:0"}, "", 40);
    const uint16_t port = host.listening_port();
    ASSERT_NE(port, 0) << host.err();
    std::vector<std::unique_ptr<SimTerminal>> t;
    for (int i = 0; i < kTerminals; ++i) {
        t.push_back(std::make_unique<SimTerminal>(port));
        ASSERT_TRUE(t.back()->connected()) << "terminal " << i;
    }
    ASSERT_TRUE(host.wait_for("cannot take another terminal: too many open files")) << host.err();
    // A moment for each to be greeted: the time in which a host that spun would show it.
    std::vector<bool> greeted;
    for (int i = 0; i < kTerminals; ++i)
        greeted.push_back(t[static_cast<size_t>(i)]->take(10, 100) == kHandshake);
    const auto taken = std::count(greeted.begin(), greeted.end(), true);
    ASSERT_GT(taken, 0);
    ASSERT_LT(taken, kTerminals);
    for (int i = 0; i < kTerminals; ++i)
        if (greeted[static_cast<size_t>(i)]) t[static_cast<size_t>(i)]->hang_up();
    // Each that waited is served in turn, and leaves room for the next.
    for (int i = 0; i < kTerminals; ++i)
        if (!greeted[static_cast<size_t>(i)]) {
            ASSERT_EQ(t[static_cast<size_t>(i)]->take(10), kHandshake) << "terminal " << i;
            t[static_cast<size_t>(i)]->hang_up();
        }
    EXPECT_TRUE(host.wait_for("taking terminals again")) << host.err();
    host.signal(SIGTERM);
    ASSERT_EQ(host.wait_exit(), 0) << host.err().substr(0, 4000);
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const std::string err = host.err();
    EXPECT_EQ(count(err, "cannot take another terminal"), 1u) << err.substr(0, 4000);
    EXPECT_EQ(count(err, "taking terminals again"), 1u) << err.substr(0, 4000);
    EXPECT_LT(host.cpu_seconds(), 2.0) << "a host that spins on accept keeps a processor busy";
    std::printf("%ld of %d terminals taken at first; host processor time %.3f s\n",
                static_cast<long>(taken), kTerminals, host.cpu_seconds());
}

} // namespace
