// The host's sessions against terminals simulated on TCP sockets: many at once in one
// process, a terminal that hangs up or goes silent, the order of the pictures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/host_process.h"
#include "host/record_reader.h"

using e2e::HostProcess;
using testing_support::read_record;
using testing_support::ReadRecord;

namespace {

const std::string kHandshake = std::string("KQZ\x01") + "001ENA";

long long ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The terminal's end of one connection, as the protocol has it, with a bound on every wait.
class SimTerminal {
public:
    explicit SimTerminal(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~SimTerminal() { hang_up(); }
    bool connected() const { return fd_ >= 0; }
    void hang_up() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& s) {
        return fd_ >= 0 &&
               ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // Exactly `n` bytes, or what came before the time was up or the host closed the line.
    std::string take(size_t n, int timeout_ms = 15000) {
        fill([&] { return buf_.size() >= n; }, timeout_ms);
        const std::string out = buf_.substr(0, std::min(n, buf_.size()));
        buf_.erase(0, out.size());
        return out;
    }
    // Everything up to and including `end`; empty when it did not come.
    std::string take_until(const std::string& end, int timeout_ms = 15000) {
        fill([&] { return buf_.find(end) != std::string::npos; }, timeout_ms);
        const size_t at = buf_.find(end);
        if (at == std::string::npos) return {};
        const std::string out = buf_.substr(0, at + end.size());
        buf_.erase(0, out.size());
        return out;
    }
    // True when the host closes the line within the time.
    bool closed_by_host(int timeout_ms = 15000) {
        fill([] { return false; }, timeout_ms);
        return eof_;
    }
    // The picture-ready handshake answered and the record read.
    std::string record() {
        if (take(10) != kHandshake) return {};
        send("KQZCONT");
        const std::string size = take(2);
        if (size.size() != 2) return {};
        const size_t field = static_cast<uint8_t>(size[0]) * 256u + static_cast<uint8_t>(size[1]);
        return size + take(field + 4);
    }
    // From the first handshake to the first record.
    std::string to_first_record() {
        if (take(10) != kHandshake) return {};
        send("KQZCONT");
        if (take_until("Q quit\r\n").empty()) return {};
        send("V");
        if (take(10) != kHandshake) return {};
        send("KQZCONT"); // the terminal's picture screen is up
        return record();
    }

private:
    template <typename F> void fill(F done, int timeout_ms) {
        const long long until = ms_now() + timeout_ms;
        while (!done() && !eof_ && fd_ >= 0) {
            const long long left = until - ms_now();
            if (left <= 0) return;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return;
            char b[8192];
            const ssize_t n = recv(fd_, b, sizeof b, 0);
            if (n <= 0) {
                eof_ = true;
                return;
            }
            buf_.append(b, static_cast<size_t>(n));
        }
    }
    int fd_ = -1;
    std::string buf_;
    bool eof_ = false;
};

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

} // namespace
