// Line backends against real peers: TCP clients and servers on loopback, child processes, a
// pty's other side, and a pty standing in for a serial device; the scripted backend and the
// wire log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/board/machine.h"
#include "platform/board/serial_port.h"
#include "platform/chips/uart16550.h"
#include "platform/host/compose.h"
#include "platform/host/fd_line.h"
#include "platform/host/line_backend.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"
#include "support/scripted_backend.h"

using testing_support::TempDir;
using vpc::LineBackend;
using vpc::LineSpec;
using vpc::ModemLines;
using vpc::RxByte;

namespace {

constexpr uint64_t kMs = 1'000'000;

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

LineSpec parse_ok(const std::string& text) {
    LineSpec s;
    std::string err;
    EXPECT_TRUE(vpc::parse_line_spec(text, s, err)) << text << ": " << err;
    return s;
}

// ---- a fixture with a clock, a log file and a way to play the machine's polling ------------

class LineBackends : public ::testing::Test {
protected:
    void SetUp() override { log.open(log_path()); }

    std::string log_path() const { return dir.path() + "/pc.log"; }
    std::string log_text() const { return slurp(log_path()); }

    vpc::LineContext ctx() {
        return {"COM1", log, clock, [this](const std::string& s) { announced.push_back(s); }};
    }

    std::unique_ptr<LineBackend> make(const std::string& text) {
        return vpc::make_line_backend(parse_ok(text), ctx());
    }

    // Polls the backend's descriptors as the machine does, with the UART's `room`, until
    // `done()` or `ms` have passed. False on the time-out, or when nothing is left to wait on.
    template <class Done> bool pump(LineBackend& b, Done done, bool room = true, int ms = 5000) {
        const uint64_t until = vpc::host_monotonic_ns() + static_cast<uint64_t>(ms) * kMs;
        while (!done()) {
            std::vector<pollfd> fds;
            b.want_fds(fds, room);
            const int left = vpc::poll_ms_until(until);
            if (left == 0 || fds.empty()) return done();
            poll(fds.data(), fds.size(), std::min(left, 50));
            for (const pollfd& p : fds)
                b.on_fd(p);
        }
        return true;
    }

    // Reads as the UART would (16 at a time) until `n` bytes came or the carrier dropped.
    std::string take(LineBackend& b, size_t n, int ms = 5000) {
        std::string got;
        pump(
            b,
            [&] {
                RxByte buf[16];
                const size_t k = b.read(buf, std::min<size_t>(16, n - got.size()));
                for (size_t i = 0; i < k; ++i)
                    got += static_cast<char>(buf[i].data);
                return got.size() >= n || (k == 0 && !b.lines().dcd);
            },
            true, ms);
        return got;
    }

    // Everything until the carrier drops.
    std::string take_all(LineBackend& b, int ms = 5000) { return take(b, SIZE_MAX / 2, ms); }

    void send(LineBackend& b, const std::string& s) {
        b.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }

    static bool polls_for_reading(LineBackend& b) {
        std::vector<pollfd> fds;
        b.want_fds(fds, true);
        for (const pollfd& p : fds)
            if (p.events & POLLIN) return true;
        return false;
    }

    TempDir dir;
    vpc::VirtualClock clock;
    vpc::Log log;
    std::vector<std::string> announced;
};

// Reads from a plain descriptor until `n` bytes or end of file, bounded.
std::string read_fd(int fd, size_t n, int ms = 5000) {
    std::string got;
    const uint64_t until = vpc::host_monotonic_ns() + static_cast<uint64_t>(ms) * kMs;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        const int left = vpc::poll_ms_until(until);
        if (left == 0 || poll(&p, 1, left) <= 0) break;
        char buf[65536];
        const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

void write_fd(int fd, const std::string& s) {
    ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

int connect_to(const std::string& address) {
    const size_t colon = address.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &a.sin_addr);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A loopback TCP socket bound to `port` (0: a free one, and `port` is set to it), listening
// when asked; -1 when it cannot be had. `reuse`: the port may have been used a moment ago.
int loopback_socket(uint16_t& port, bool listening, bool reuse = false) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (listening && listen(s, 1) != 0)) {
        close(s);
        return -1;
    }
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// A loopback listener on a free port.
int listener(uint16_t& port) {
    return loopback_socket(port, true);
}

// A loopback port that refuses connections for as long as the returned socket is open: bound
// without listening, so that no other program (a test running beside this one) can take it.
int refusing_port(uint16_t& port) {
    return loopback_socket(port, false);
}

// ---- the scripted backend and the wire log --------------------------------------------------

TEST_F(LineBackends, ScriptedDeliversInTimeOrderAndRecordsWhatWasSent) {
    vpc::ScriptedBackend s(ctx());
    s.receive(3 * kMs, "C");
    s.receive(1 * kMs, "A");
    s.receive(3 * kMs, "D"); // same time: after C
    s.receive(2 * kMs, "B", vpc::kRxParity);
    s.receive_break(2 * kMs);
    s.change_lines(5 * kMs, {.dcd = false, .cts = false}); // several at once
    s.change_lines(7 * kMs, {.ri = true});

    RxByte buf[8];
    EXPECT_EQ(s.deadline(true), 1 * kMs);
    EXPECT_EQ(s.deadline(false), 5 * kMs); // without room only the lines count
    EXPECT_EQ(s.read(buf, 8), 0u);         // nothing due yet
    clock.set(2 * kMs);
    ASSERT_EQ(s.read(buf, 2), 2u); // at most what was asked for
    EXPECT_EQ(buf[0].data, 'A');
    EXPECT_EQ(buf[1].data, 'B');
    EXPECT_EQ(buf[1].flags, vpc::kRxParity);
    EXPECT_EQ(s.deadline(true), 2 * kMs); // the break is due and waiting
    ASSERT_EQ(s.read(buf, 8), 1u);
    EXPECT_EQ(buf[0].data, 0);
    EXPECT_EQ(buf[0].flags, vpc::kRxBreak);
    EXPECT_EQ(s.deadline(true), 3 * kMs);
    EXPECT_EQ(s.lines(), (ModemLines{true, true, true, false}));

    clock.set(6 * kMs);
    EXPECT_EQ(s.lines(), (ModemLines{false, false, true, false}));
    EXPECT_EQ(s.deadline(false), 7 * kMs);
    ASSERT_EQ(s.read(buf, 8), 2u);
    EXPECT_EQ(std::string({static_cast<char>(buf[0].data), static_cast<char>(buf[1].data)}), "CD");
    clock.set(7 * kMs);
    EXPECT_EQ(s.lines(), (ModemLines{false, false, true, true}));
    EXPECT_EQ(s.deadline(true), vpc::kNever);

    s.set_dtr_rts(true, false);
    s.set_dtr_rts(true, false); // no change: not recorded
    clock.set(8 * kMs);
    send(s, "hi");
    s.set_dtr_rts(true, true);
    EXPECT_EQ(s.sent_bytes(), "hi");
    EXPECT_EQ(s.sent()[1].at, 8 * kMs);
    ASSERT_EQ(s.controls().size(), 2u);
    EXPECT_EQ(s.controls()[0].at, 7 * kMs);
    EXPECT_TRUE(s.controls()[1].rts);
}

TEST_F(LineBackends, WireLogShowsBothDirectionsWithTimes) {
    const std::string wire = dir.path() + "/wire.txt";
    auto b = make("scripted,log=" + wire);
    auto& s = dynamic_cast<vpc::ScriptedBackend&>(*b);
    b->start({});
    s.receive(1 * kMs, "A");
    s.receive(1 * kMs, "B", vpc::kRxFraming);
    s.receive_break(1 * kMs);
    s.receive(1 * kMs, "0123456789abcdefXY");
    clock.set(1'500'000);
    EXPECT_EQ(b->lines(), (ModemLines{true, true, true, false}));
    RxByte buf[32];
    EXPECT_EQ(b->read(buf, 3), 3u);
    EXPECT_EQ(b->read(buf, 32), 18u);
    clock.set(2 * vpc::kNsPerSec + 250'000);
    send(*b, "hi\r\n");
    b->set_dtr_rts(true, false);
    s.change_lines(3 * vpc::kNsPerSec, {.dcd = false});
    clock.set(3 * vpc::kNsPerSec);
    b->lines();
    b->finish(0);
    EXPECT_EQ(
        slurp(wire),
        "# wire log of COM1 (scripted,log=" + wire +
            "); times in seconds since the machine started\n"
            "# rx: line to UART, tx: UART to line; after a byte: p parity error, f framing "
            "error, b break\n"
            "     0.001500 -- DCD on CTS on DSR on RI off\n"
            "     0.001500 rx 41 42f 00b  |AB.|\n"
            "     0.001500 rx 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
            "     0.001500 rx 58 59  |XY|\n"
            "     2.000250 tx 68 69 0d 0a  |hi..|\n"
            "     2.000250 -- DTR on RTS off\n"
            "     3.000000 -- DCD off CTS on DSR on RI off\n"
            "     3.000000 -- end\n");
}

// A wire log that cannot be written stops the start, and saying why: a folder that does not
// exist, a file that takes nothing, a FIFO that nobody reads (refused at once, never waited
// for).
TEST_F(LineBackends, WireLogThatCannotBeWrittenStopsTheStart) {
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.path() + "/no/such/folder/wire.txt", "No such file or directory"},
        {"/dev/full", "No space left on device"},
        {dir.path() + "/fifo", "No such device or address"},
    };
    for (const auto& c : cases) {
        try {
            make("none,log=" + c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const vpc::BootError& e) {
            EXPECT_EQ(std::string(e.what()), "COM1: cannot write the wire log " + c.path + " (" +
                                                 c.reason +
                                                 "): give a file in a folder you can write to");
        }
    }
}

// Writing that fails once the line runs (the reader of a pipe has gone) is told in one log
// line, and the wire log stops there.
TEST_F(LineBackends, WireLogThatFailsLaterIsToldOnce) {
    const auto old_pipe = signal(SIGPIPE, SIG_IGN); // as the programs run
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(p[1]);
    auto b = make("scripted,log=" + path);
    b->start({});
    close(p[0]);
    close(p[1]);
    const std::string chunk(16, 'x');
    for (int i = 0; i < 2000; ++i) // far more than a stream buffer holds
        send(*b, chunk);
    b->finish(0);
    signal(SIGPIPE, old_pipe);
    const std::string line =
        "pc: COM1: cannot write the wire log " + path + " (Broken pipe): it stops here\n";
    const std::string text = log_text();
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("wire log", at + line.size()), std::string::npos) << "told once: " << text;
}

TEST_F(LineBackends, NoneHasNoCarrierAndTakesNothing) {
    auto b = make("none");
    b->start({});
    EXPECT_EQ(b->lines(), ModemLines{});
    send(*b, "lost");
    RxByte buf[4];
    EXPECT_EQ(b->read(buf, 4), 0u);
    EXPECT_FALSE(polls_for_reading(*b));
    EXPECT_NE(log_text().find("pc: COM1: nothing attached"), std::string::npos);
}

// ---- listen: and tcp: ------------------------------------------------------------------------

TEST_F(LineBackends, ListenHoldsTheStartUntilAPeerConnects) {
    auto b = make("listen:0");
    int peer = -1;
    int holds = 0;
    b->start([&] {
        ++holds;
        if (peer < 0) peer = connect_to(b->address());
    });
    ASSERT_GE(peer, 0);
    EXPECT_GE(holds, 1);
    EXPECT_EQ(b->address().rfind("127.0.0.1:", 0), 0u) << b->address(); // loopback by default
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_NE(announced[0].find("COM1: waiting for a connection on " + b->address()),
              std::string::npos);
    EXPECT_EQ(b->lines(), (ModemLines{true, true, true, false}));

    // At most what the UART has room for; the rest stays in the socket.
    write_fd(peer, std::string(40, 'x'));
    RxByte buf[16];
    size_t first = 0;
    ASSERT_TRUE(pump(*b, [&] { return (first = b->read(buf, 16)) > 0; }));
    EXPECT_LE(first, 16u);
    EXPECT_EQ(first + take(*b, 40 - first).size(), 40u);

    send(*b, "hello");
    EXPECT_EQ(read_fd(peer, 5), "hello");

    close(peer);
    EXPECT_EQ(take_all(*b), "");
    EXPECT_FALSE(b->lines().dcd);
    EXPECT_NE(log_text().find("pc: COM1: carrier off: the peer closed the connection"),
              std::string::npos);
    b->finish(100 * kMs);
}

// As a modem answers the next call: after a hang-up the carrier comes on again when someone
// connects, and what the first peer left behind does not reach the second.
TEST_F(LineBackends, ListenTakesTheNextPeerAfterAHangUp) {
    auto b = make("listen:0");
    int first = -1;
    b->start([&] {
        if (first < 0) first = connect_to(b->address());
    });
    ASSERT_GE(first, 0);
    write_fd(first, "one");
    EXPECT_EQ(take(*b, 3), "one");
    close(first);
    EXPECT_EQ(take_all(*b), "");
    EXPECT_FALSE(b->lines().dcd);
    EXPECT_NE(log_text().find("waiting for the next connection on " + b->address()),
              std::string::npos);

    const int second = connect_to(b->address());
    ASSERT_GE(second, 0);
    ASSERT_TRUE(pump(*b, [&] { return b->lines().dcd; }));
    write_fd(second, "two");
    EXPECT_EQ(take(*b, 3), "two");
    send(*b, "hi");
    EXPECT_EQ(read_fd(second, 2), "hi");
    close(second);
    EXPECT_EQ(take_all(*b), "");
    EXPECT_FALSE(b->lines().dcd);
    b->finish(100 * kMs);
}

TEST_F(LineBackends, ListenOnAPortInUseSaysWhatToDo) {
    uint16_t port = 0;
    const int l = listener(port);
    ASSERT_GE(l, 0);
    auto b = make("listen:" + std::to_string(port));
    try {
        b->start({});
        FAIL() << "no error";
    } catch (const vpc::BootError& e) {
        EXPECT_NE(std::string(e.what()).find("pick another port, or listen:0 for any free one"),
                  std::string::npos)
            << e.what();
    }
    close(l);
}

TEST_F(LineBackends, FinishWritesEverythingOutThenEndsInOrder) {
    auto b = make("listen:0");
    int peer = -1;
    b->start([&] {
        if (peer < 0) peer = connect_to(b->address());
    });
    ASSERT_GE(peer, 0);
    // More than the socket buffers take at once: write() keeps the rest without blocking.
    std::string big(900 << 10, 0);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    for (size_t at = 0; at < big.size(); at += 4096)
        b->write(reinterpret_cast<const uint8_t*>(big.data()) + at,
                 std::min<size_t>(4096, big.size() - at));
    write_fd(peer, "unread by the UART");
    std::string got;
    std::thread reader([&] {
        got = read_fd(peer, big.size() + 1, 10000); // to the end of file
        close(peer);
    });
    b->finish(5000 * kMs);
    reader.join();
    // The UART's whole output arrived, then the end of file.
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

TEST_F(LineBackends, TcpConnectsAtStartAndDropsCarrierWhenThePeerCloses) {
    uint16_t port = 0;
    const int l = listener(port);
    ASSERT_GE(l, 0);
    auto b = make("tcp:127.0.0.1:" + std::to_string(port));
    b->start({});
    const int peer = accept(l, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(b->lines().dcd);
    EXPECT_NE(log_text().find("pc: COM1: connected to 127.0.0.1:" + std::to_string(port)),
              std::string::npos);
    write_fd(peer, "from host");
    EXPECT_EQ(take(*b, 9), "from host");
    send(*b, "to host");
    EXPECT_EQ(read_fd(peer, 7), "to host");
    write_fd(peer, "last");
    close(peer);
    EXPECT_EQ(take_all(*b), "last"); // what was sent before the close still arrives
    EXPECT_EQ(b->lines(), ModemLines{});
    send(*b, "dropped"); // no crash, nothing kept
    b->finish(100 * kMs);
    close(l);
}

// A child that wrote and exited: its socket reports the hang-up at every poll, so it is not
// asked about again (every idle sleep would end at once); what it wrote is read at the line's
// own pace, and then the carrier drops.
TEST_F(LineBackends, AHungUpPeerIsNotPolledAgainWhileItsLastBytesWait) {
    auto b = make("exec:/bin/echo the last words");
    b->start({});
    ASSERT_TRUE(pump(
        *b,
        [&] {
            return log_text().find("/bin/echo exited") != std::string::npos &&
                   !polls_for_reading(*b);
        },
        true))
        << "the hung-up socket is still asked about for reading";
    EXPECT_EQ(b->deadline(true), 0u) << "the rest can be read at once";
    EXPECT_TRUE(b->lines().dcd) << "the carrier stays until the bytes are taken";
    EXPECT_EQ(take_all(*b), "the last words\n");
    EXPECT_FALSE(b->lines().dcd);
    b->finish(100 * kMs);
}

TEST_F(LineBackends, TcpRefusedSaysWhatToDo) {
    uint16_t port = 0;
    const int refusing = refusing_port(port); // a port nobody listens on
    ASSERT_GE(refusing, 0);
    auto b = make("tcp:127.0.0.1:" + std::to_string(port));
    try {
        b->start({});
        FAIL() << "no error";
    } catch (const vpc::BootError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "COM1: cannot connect to 127.0.0.1:" + std::to_string(port) +
                      " (Connection refused): start the peer first, correct tcp:HOST:PORT, or "
                      "add ,reconnect");
    }
    close(refusing);
}

// A loopback listener on `port`, which may have been used a moment ago.
int listener_on(uint16_t port) {
    return loopback_socket(port, true, true);
}

// With ,reconnect a refusal does not end the start: the start waits, trying again, until the
// host takes the connection, so that the program finds its carrier. After a hang-up the line
// tries again after a pause that grows with each failure, in the machine's time.
TEST_F(LineBackends, TcpReconnectHoldsTheStartThenTriesAgainAfterAHangUp) {
    uint16_t port = 0;
    close(listener(port)); // nobody listens there yet
    const std::string where = "127.0.0.1:" + std::to_string(port);
    auto b = make("tcp:" + where + ",reconnect");
    int l = -1;
    b->start([&] {
        // The host comes up once the wait has been told.
        if (l < 0 && !announced.empty()) l = listener_on(port);
    });
    ASSERT_GE(l, 0);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], "COM1: waiting for " + where +
                                " (try 1: Connection refused); the program starts once it "
                                "connects; Ctrl-C ends the wait");
    EXPECT_NE(log_text().find("connected to " + where + " (tcp:" + where + ",reconnect) at try 2"),
              std::string::npos)
        << log_text();
    EXPECT_TRUE(b->lines().dcd);
    int peer = accept(l, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    write_fd(peer, "up");
    EXPECT_EQ(take(*b, 2), "up");

    // A hang-up, and the host gone: the carrier drops and the tries start from the first pause.
    close(peer);
    close(l);
    EXPECT_EQ(take_all(*b), "");
    EXPECT_FALSE(b->lines().dcd);
    EXPECT_EQ(b->deadline(true), 250 * kMs);
    clock.set(250 * kMs); // refused again: the pause doubles
    (void)b->lines();
    ASSERT_TRUE(pump(
        *b, [&] { return b->deadline(true) == 750 * kMs; }, true, 2000))
        << log_text();
    EXPECT_NE(log_text().find("cannot connect to " + where +
                              " (Connection refused): trying again in 0.50 s"),
              std::string::npos)
        << log_text();

    l = listener_on(port); // the host is back
    ASSERT_GE(l, 0);
    clock.set(750 * kMs);
    (void)b->lines();
    ASSERT_TRUE(pump(*b, [&] { return b->lines().dcd; }));
    peer = accept(l, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    write_fd(peer, "again");
    EXPECT_EQ(take(*b, 5), "again");
    close(peer);
    close(l);
    b->finish(100 * kMs);
}

// The wait is told at the first try and then every few seconds, not at every try, and the
// hold ends it (a termination signal throws from there).
TEST_F(LineBackends, TcpReconnectWaitIsToldNowAndThenAndTheHoldEndsIt) {
    uint16_t port = 0;
    const int refusing = refusing_port(port);
    ASSERT_GE(refusing, 0);
    auto b = make("tcp:127.0.0.1:" + std::to_string(port) + ",reconnect");
    struct Ended {};
    const uint64_t began = vpc::host_monotonic_ns();
    EXPECT_THROW(b->start([&] {
        if (vpc::host_monotonic_ns() - began > 6 * vpc::kNsPerSec) throw Ended{};
    }),
                 Ended);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_NE(announced[0].find("(try 1: Connection refused)"), std::string::npos);
    // Tries at most a second apart: five seconds on, the try counted is well past the second.
    const std::string later = announced[1];
    const size_t at = later.find("(try ");
    ASSERT_NE(at, std::string::npos) << later;
    EXPECT_GE(std::stoi(later.substr(at + 5)), 6) << later;
    EXPECT_FALSE(b->lines().dcd);
    close(refusing);
}

// ---- exec: -----------------------------------------------------------------------------------

TEST_F(LineBackends, ExecSplitsAtBlanksWithoutAShellAndKeepsCarrierUntilAllIsTaken) {
    auto b = make("exec:/bin/echo a  'b c' $HOME;x");
    b->start({});
    // The child exits at once; the carrier stays on while its output waits in the socket.
    ASSERT_TRUE(pump(
        *b, [&] { return log_text().find("/bin/echo exited with status 0") != std::string::npos; },
        false));
    EXPECT_TRUE(b->lines().dcd);
    EXPECT_EQ(take_all(*b), "a 'b c' $HOME;x\n");
    EXPECT_FALSE(b->lines().dcd);
    EXPECT_NE(
        log_text().find(
            "pc: COM1: carrier off: /bin/echo exited with status 0 and all it wrote was taken"),
        std::string::npos);
    EXPECT_FALSE(polls_for_reading(*b));
    b->finish(100 * kMs);
}

TEST_F(LineBackends, ExecTalksBothWaysAndEndsTheChildInOrder) {
    auto b = make("exec:/bin/cat");
    b->start({});
    send(*b, "hello\n");
    EXPECT_EQ(take(*b, 6), "hello\n");
    EXPECT_TRUE(b->lines().dcd);
    b->finish(1000 * kMs);
    // cat sees the end of its input and exits by itself: no signal was needed.
    EXPECT_NE(log_text().find("/bin/cat exited with status 0"), std::string::npos) << log_text();
}

TEST_F(LineBackends, ExecChildThatDoesNotEndGetsHangup) {
    auto b = make("exec:/bin/sleep 30");
    b->start({});
    b->finish(100 * kMs);
    EXPECT_NE(log_text().find("/bin/sleep was ended by signal 1"), std::string::npos) << log_text();
}

TEST_F(LineBackends, ExecStandardErrorGoesToTheLog) {
    auto b = make("exec:/bin/ls /vistrel-no-such-dir");
    b->start({});
    EXPECT_EQ(take_all(*b), "");
    ASSERT_TRUE(pump(
        *b, [&] { return log_text().find("pc: COM1: /bin/ls: ") != std::string::npos; }, false,
        2000))
        << log_text();
    const std::string text = log_text();
    const size_t at = text.find("pc: COM1: /bin/ls: ");
    EXPECT_NE(text.find("/vistrel-no-such-dir", at), std::string::npos) << text;
    EXPECT_NE(text.find("/bin/ls exited with status 2"), std::string::npos) << text;
    b->finish(100 * kMs);
}

TEST_F(LineBackends, ExecOfAMissingProgramSaysWhatToDo) {
    auto b = make("exec:/vistrel/no-such-program arg");
    try {
        b->start({});
        FAIL() << "no error";
    } catch (const vpc::BootError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "COM1: cannot start /vistrel/no-such-program (No such file or directory): "
                  "give the program's full path, or put it on PATH");
    }
}

// ---- pty -------------------------------------------------------------------------------------

// Closing the master hangs the other side up and throws away what it has not read: the end
// waits (bounded) until the reader has taken the last bytes, whether it is already waiting in
// a read or comes to read late. Bytes written to the master reach the other side's input a
// moment after the write, so each kind of reader is tried a number of times.
TEST_F(LineBackends, PtyEndLetsTheOtherSideReadTheLastBytes) {
    for (const bool waiting : {true, false}) {
        for (int round = 0; round < 10; ++round) {
            auto b = make("pty");
            int other = -1;
            b->start([&] {
                if (other < 0) other = open(b->address().c_str(), O_RDWR | O_NOCTTY);
            });
            ASSERT_GE(other, 0);
            std::string got;
            std::thread reader([&] {
                if (!waiting) // a reader that comes late
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                got = read_fd(other, 7);
            });
            for (const char c : std::string("KQZABRT")) // one at a time, as the UART sends
                send(*b, std::string(1, c));
            b->finish(2000 * kMs);
            reader.join();
            close(other);
            EXPECT_EQ(got, "KQZABRT")
                << (waiting ? "a waiting" : "a late") << " reader, round " << round;
        }
    }
    EXPECT_EQ(log_text().find("were not read"), std::string::npos) << log_text();
}

// The other backends end as carefully: a peer that reads only after the end has begun gets
// the last bytes, then the end of file.
TEST_F(LineBackends, EveryLineEndLetsThePeerReadTheLastBytes) {
    uint16_t port = 0;
    const int l = listener(port);
    ASSERT_GE(l, 0);
    const std::string copy = dir.path() + "/taken";
    for (const std::string& spec :
         {std::string("listen:0"), "tcp:127.0.0.1:" + std::to_string(port),
          "exec:/bin/dd of=" + copy + " status=none"}) {
        auto b = make(spec);
        int peer = -1;
        b->start([&] {
            if (peer < 0 && spec.starts_with("listen:")) peer = connect_to(b->address());
        });
        if (spec.starts_with("tcp:")) peer = accept(l, nullptr, nullptr);
        std::string got;
        std::thread reader([&] {
            if (peer < 0) return; // exec: the child writes what it took to a file
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a reader that is late
            got = read_fd(peer, 8); // seven bytes, then the end of file
            close(peer);
        });
        for (const char c : std::string("KQZABRT"))
            send(*b, std::string(1, c));
        b->finish(2000 * kMs);
        reader.join();
        if (peer < 0) got = slurp(copy);
        EXPECT_EQ(got, "KQZABRT") << spec;
    }
    close(l);
}

TEST_F(LineBackends, PtyHoldsTheStartUntilItsOtherSideIsOpen) {
    auto b = make("pty");
    int other = -1;
    b->start([&] {
        if (other < 0) other = open(b->address().c_str(), O_RDWR | O_NOCTTY);
    });
    ASSERT_GE(other, 0);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], "COM1: waiting for " + b->address() +
                                " to be opened (pty); the program starts once it is");
    EXPECT_TRUE(b->lines().dcd);
    // Raw both ways: no CR added, no line editing, every byte value passes.
    write_fd(other, std::string("a\nb\x7f\x03\xff", 6));
    EXPECT_EQ(take(*b, 6), std::string("a\nb\x7f\x03\xff", 6));
    send(*b, "x\ny");
    EXPECT_EQ(read_fd(other, 3), "x\ny");

    close(other);
    EXPECT_EQ(take_all(*b), "");
    EXPECT_FALSE(b->lines().dcd);
    EXPECT_NE(log_text().find("carrier off: " + b->address() + " was closed"), std::string::npos);
    // Opened again: the carrier returns, found without polling the master.
    other = open(b->address().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    EXPECT_TRUE(pump(
        *b, [&] { return b->lines().dcd; }, true, 2000));
    write_fd(other, "again");
    EXPECT_EQ(take(*b, 5), "again");
    close(other);
    b->finish(100 * kMs);
}

// ---- a device (a pty stands in for one) -------------------------------------------------------

class LineDevice : public LineBackends {
protected:
    void SetUp() override {
        LineBackends::SetUp();
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        path = ptsname(master);
        // Held open by the test to read the settings the backend makes.
        observer = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(observer, 0);
    }
    void TearDown() override {
        if (master >= 0) close(master);
        close(observer);
    }
    termios settings() const {
        termios t{};
        tcgetattr(observer, &t);
        return t;
    }
    int master = -1;
    int observer = -1;
    std::string path;
};

TEST_F(LineDevice, OpensRawWithoutHangupAndReportsLinesByTheFallback) {
    auto b = make(path);
    b->start({});
    EXPECT_TRUE(b->is_device());
    const termios t = settings();
    EXPECT_FALSE(t.c_cflag & HUPCL);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    // A pty has no modem lines: DCD, CTS and DSR read as on while it is open.
    EXPECT_EQ(b->lines(), (ModemLines{true, true, true, false}));
    EXPECT_NE(log_text().find("reports no modem lines"), std::string::npos);
    b->set_dtr_rts(true, true); // not taken by a pty: logged, no failure
    b->finish(100 * kMs);
}

// A pty keeps 8 data bits and no parity enable whatever it is told, so the data bits and
// PARENB cannot be seen here; speed, stop bits, the kind of parity and its checking can.
struct Framing {
    vpc::LineParams p;
    speed_t speed;
    tcflag_t cflag; // PARODD, CMSPAR, CSTOPB bits expected
};

void PrintTo(const Framing& f, std::ostream* os) {
    *os << f.p.bps << ' ' << f.p.data_bits << f.p.parity << f.p.stop_bits;
}

class LineDeviceFraming : public LineDevice, public ::testing::WithParamInterface<Framing> {};

TEST_P(LineDeviceFraming, FollowsTheUart) {
    const Framing& f = GetParam();
    auto b = make(path);
    b->start({});
    b->set_line_params(f.p);
    const termios t = settings();
    EXPECT_EQ(cfgetospeed(&t), f.speed);
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), f.cflag);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, f.p.parity != 'N');
    b->finish(100 * kMs);
}

INSTANTIATE_TEST_SUITE_P(
    LineDevice, LineDeviceFraming,
    ::testing::Values(Framing{{9600, 8, 'N', 1, false}, B9600, 0},
                      Framing{{115200, 7, 'E', 1, false}, B115200, 0},
                      Framing{{2400, 7, 'O', 2, false}, B2400, PARODD | CSTOPB},
                      Framing{{300, 5, 'M', 2, false}, B300, PARODD | CMSPAR | CSTOPB},
                      Framing{{38400, 6, 'S', 1, false}, B38400, CMSPAR},
                      // 115200 / 4: not a speed a device takes, the nearest is used
                      Framing{{28800, 8, 'N', 1, false}, B38400, 0}));

TEST_F(LineDevice, MovesBytesUnchangedAndDropsCarrierWhenTheDeviceGoes) {
    auto b = make(path);
    b->start({});
    b->set_line_params({9600, 8, 'N', 1, false});
    // FF and FF 00 41 from the device are data, not the driver's error marks.
    write_fd(master, std::string("\xff"
                                 "a\xff\x00\x41",
                                 5));
    EXPECT_EQ(take(*b, 5), std::string("\xff"
                                       "a\xff\x00\x41",
                                       5));
    send(*b, "ATZ\r");
    EXPECT_EQ(read_fd(master, 4), "ATZ\r");
    close(master);
    master = -1;
    EXPECT_EQ(take_all(*b), "");
    EXPECT_EQ(b->lines(), ModemLines{});
    EXPECT_FALSE(polls_for_reading(*b));
    EXPECT_NE(log_text().find("pc: COM1: carrier off: " + path + " hung up"), std::string::npos)
        << log_text();
    b->finish(100 * kMs);
}

struct OpenError {
    const char* path;
    const char* error;
};

void PrintTo(const OpenError& o, std::ostream* os) {
    *os << o.path;
}

class LineDeviceOpen : public LineBackends, public ::testing::WithParamInterface<OpenError> {};

TEST_P(LineDeviceOpen, SaysWhatToDo) {
    auto b = make(GetParam().path);
    try {
        b->start({});
        FAIL() << "no error";
    } catch (const vpc::BootError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LineDevice, LineDeviceOpen,
    ::testing::Values(
        OpenError{"/dev/vistrel-no-such-tty",
                  "COM1: cannot open /dev/vistrel-no-such-tty (No such file or directory): no such "
                  "device: check the path (ls /dev/ttyS* /dev/ttyUSB*)"},
        OpenError{"/dev/null", "COM1: /dev/null is not a serial device: give one such as "
                               "/dev/ttyS0 or /dev/ttyUSB0"}));

} // namespace

namespace {

// The events of a wire log ("--" lines), without their times.
std::vector<std::string> wire_events(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(" -- ");
        if (at != std::string::npos && line[0] != '#') out.push_back(line.substr(at + 4));
    }
    return out;
}

// A display looks at the carrier without asking the line: the window's title, refreshed many
// times while a change is due that the UART has not taken yet, shows the carrier as the UART
// has it, and the wire log gets the change once, when the UART takes it.
TEST(LineView, TheWindowTitleShowsTheCarrierAsTheUartTookIt) {
    TempDir dir;
    const std::string wire = dir.path() + "/wire.txt";
    vpc::MachineConfig cfg = testing_support::test_config(dir.path());
    cfg.com[0] = "scripted,log=" + wire;
    auto m = vpc::make_machine(cfg);
    auto& line = dynamic_cast<vpc::ScriptedBackend&>(m->com[0]->line());
    vpc::Uart16550& uart = m->com[0]->uart();
    const std::string shown = "vistrel \xE2\x80\x94 COM1 " + cfg.com[0];
    EXPECT_EQ(vpc::window_title(*m, "vistrel"), shown + ", carrier on");

    // Due now, and not yet seen by the UART (as a descriptor's news between two safe points).
    line.change_lines(m->now(), {.dcd = false});
    const auto titles_saying = [&](const std::string& title) {
        int n = 0;
        for (int i = 0; i < 100; ++i)
            n += vpc::window_title(*m, "vistrel") == title;
        return n;
    };
    EXPECT_EQ(titles_saying(shown + ", carrier on"), 100);
    EXPECT_TRUE(uart.read(6) & 0x80) << "the UART has not taken the change";
    EXPECT_EQ(line.last_lines(), (ModemLines{true, true, true, false}));

    m->reschedule();
    (void)dos::inp(0x80); // a safe point: the UART takes it
    EXPECT_FALSE(uart.read(6) & 0x80);
    EXPECT_EQ(titles_saying(shown + ", carrier off"), 100);
    m->com[0]->finish();
    EXPECT_EQ(wire_events(slurp(wire)),
              (std::vector<std::string>{"DTR off RTS off", "DCD on CTS on DSR on RI off",
                                        "DCD off CTS on DSR on RI off", "end"}))
        << slurp(wire);
}

} // namespace
