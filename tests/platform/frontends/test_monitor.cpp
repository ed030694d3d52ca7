// The monitor on a running machine: a client thread talks to the real socket while the test's
// main thread stands in for a program polling the keyboard and echoing what it reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/frontends/monitor.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"
#include "support/mouse_calls.h"

using testing_support::TempDir;
using testing_support::test_config;

namespace {

constexpr int kReplyTimeoutMs = 10'000; // a bound on every read; never reached when all is well

// One connection to the monitor, used from the client thread.
class Client {
public:
    explicit Client(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void send_raw(const std::string& s) {
        size_t done = 0;
        while (fd_ >= 0 && done < s.size()) {
            const ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // The next reply line without its line feed; "" when none came within the bound.
    std::string reply() {
        for (;;) {
            const size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (fd_ < 0 || poll(&p, 1, kReplyTimeoutMs) <= 0) return "";
            char tmp[4096];
            const ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) return "";
            buf_.append(tmp, static_cast<size_t>(n));
        }
    }
    void shutdown_write() { shutdown(fd_, SHUT_WR); }
    // Sends what the socket takes without waiting; the number of bytes taken.
    size_t send_some(const std::string& s) {
        const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    void set_send_buffer(int bytes) {
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    // The reply lines that have arrived, without waiting for more.
    std::vector<std::string> replies_taken_now() {
        char tmp[4096];
        ssize_t n;
        while ((n = recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT)) > 0)
            buf_.append(tmp, static_cast<size_t>(n));
        std::vector<std::string> lines;
        for (size_t nl; (nl = buf_.find('\n')) != std::string::npos; buf_.erase(0, nl + 1))
            lines.push_back(buf_.substr(0, nl));
        return lines;
    }
    std::string ask(const std::string& request) {
        send_raw(request + "\n");
        return reply();
    }

private:
    int fd_ = -1;
    std::string buf_;
};

// A mouse driver stand-in: a change is settled once the "program" has run its routine.
struct FakeMouse final : vpc::MouseInput {
    void move(int x, int y) override {
        moves.push_back({x, y});
        pending = true;
    }
    void button(int which, bool down) override {
        buttons.push_back({which, down ? 1 : 0});
        pending = true;
    }
    bool settled() override { return !pending; }
    vpc::MousePointer pointer() const override { return {}; }
    std::vector<std::pair<int, int>> moves, buttons;
    bool pending = false;
    int routine_runs = 0;
};

class MonitorTest : public ::testing::Test {
protected:
    // Without the resident driver unless asked for: the tests plug in a stand-in.
    explicit MonitorTest(bool with_mouse = false) {
        vpc::MachineConfig cfg = test_config(dir.path());
        cfg.virtual_clock = false; // the client runs in real time
        cfg.monitor = "unix:" + socket_path();
        cfg.mouse = with_mouse;
        m = vpc::make_machine(cfg);
    }
    std::string socket_path() const { return dir.path() + "/monitor.sock"; }

    // Runs `script` on a client thread while this thread plays a program that echoes every
    // key it reads to the screen, until the script has finished (bounded: the script's reads
    // are). `each_step`, if given, runs on this thread between the program's calls.
    void run(const std::function<void()>& script, const std::function<void()>& each_step = {}) {
        std::atomic<bool> done{false};
        std::thread client([&] {
            script();
            done = true;
        });
        while (!done) {
            if (each_step) each_step();
            m->enter();
            if (mouse.pending) { // the driver's event routine runs at a safe point
                mouse.pending = false;
                ++mouse.routine_runs;
                m->monitor_ready();
                m->leave_productive();
                continue;
            }
            m->watch_clock(m->now() + 10'000'000); // look at `done` every 10 ms at least
            m->leave_input(0x16, 0);
            if (dos::kbhit()) {
                const vpc::KeyCode k = m->keyboard.pop();
                keys.push_back(k);
                if (k & 0xFF) {
                    dos::putchar(k & 0xFF);
                    dos::fflush(dos::stdout);
                }
            }
        }
        client.join();
    }

    TempDir dir;
    std::unique_ptr<vpc::Machine> m;
    FakeMouse mouse;
    std::vector<vpc::KeyCode> keys;
};

TEST_F(MonitorTest, SocketIsPrivate) {
    struct stat st {};
    ASSERT_EQ(lstat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What may already lie at the socket's path when a monitor starts.
struct PathCase {
    enum Kind { RegularFile, StaleSocket, LiveSocket, TooLong, Empty } kind;
    std::string error; // empty: the monitor starts
};

TEST_F(MonitorTest, StartsOnlyWhereNoOtherMachineListens) {
    const PathCase cases[] = {
        {PathCase::RegularFile, "exists and is not a socket: remove it or choose another path"},
        {PathCase::StaleSocket, ""},
        {PathCase::LiveSocket, "is in use by a running machine: choose another path"},
        {PathCase::TooLong, "is too long (at most 107 bytes)"},
        {PathCase::Empty, "PC_MONITOR needs a socket path: PC_MONITOR=unix:PATH"},
    };
    for (const auto& c : cases) {
        std::string path = dir.path() + "/other.sock";
        unlink(path.c_str());
        switch (c.kind) {
        case PathCase::RegularFile:
            dir.write("other.sock", "not a socket");
            break;
        case PathCase::StaleSocket: { // bound, then left behind without a listener
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            close(fd);
            break;
        }
        case PathCase::LiveSocket:
            path = socket_path();
            break;
        case PathCase::TooLong:
            path = dir.path() + "/" + std::string(120, 'x');
            break;
        case PathCase::Empty:
            path = "unix:";
            break;
        }
        std::string error;
        try {
            vpc::Monitor other(*m, path);
            struct stat st {};
            EXPECT_EQ(lstat(path.c_str(), &st), 0) << c.kind;
            EXPECT_TRUE(S_ISSOCK(st.st_mode)) << c.kind;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.kind;
        } catch (const vpc::BootError& e) {
            error = e.what();
        }
        if (c.error.empty())
            EXPECT_EQ(error, "") << c.kind;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.kind << ": " << error;
    }
    // The running machine's socket is still there and answers.
    std::string reply;
    run([&] { reply = Client(socket_path()).ask("dac 0"); });
    EXPECT_EQ(reply, R"({"ok":true,"dac":[0,0,0]})");
}

TEST_F(MonitorTest, OddLinesAreHandledInOrder) {
    std::vector<std::string> got;
    run([&] {
        Client c(socket_path());
        if (!c.connected()) return;
        // An over-long request is refused and the rest of it skipped; blank lines ask
        // nothing; CR LF ends a line too; the last request needs no line feed.
        c.send_raw(std::string(70'000, 'a') + "\n\n  \r\ncell 0 0\r\n");
        c.send_raw("cell 79 24");
        c.shutdown_write();
        for (int i = 0; i < 3; ++i)
            got.push_back(c.reply());
    });
    const std::vector<std::string> want = {
        R"({"ok":false,"error":"request longer than 65536 bytes"})",
        R"({"ok":true,"char":32,"attr":7,"text":" "})",
        R"({"ok":true,"char":32,"attr":7,"text":" "})"};
    EXPECT_EQ(got, want);
}

TEST_F(MonitorTest, ScreendumpWritesAPng) {
    const std::string png = dir.path() + "/shot.png";
    // Not a file to write a picture to: refused at once, never waited on.
    const std::string fifo = dir.path() + "/fifo.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> got;
    run([&] {
        Client c(socket_path());
        got.push_back(c.ask("screendump \"" + png + "\""));
        got.push_back(c.ask("screendump " + dir.path() + "/no/such/folder/shot.png"));
        got.push_back(c.ask("screendump " + fifo));
        got.push_back(c.ask("screendump /dev/null"));
    });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], R"({"ok":true})");
    EXPECT_EQ(got[1].rfind(R"({"ok":false,"error":"screendump: )", 0), 0u) << got[1];
    EXPECT_EQ(got[2], R"({"ok":false,"error":"screendump: cannot create )" + fifo +
                          R"(: not a regular file"})");
    EXPECT_EQ(got[3],
              R"({"ok":false,"error":"screendump: cannot create /dev/null: not a regular file"})");
    std::ifstream f(png, std::ios::binary);
    char sig[8] = {};
    f.read(sig, 8);
    EXPECT_EQ(std::string(sig, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(MonitorTest, ScreenKeysAndWaits) {
    std::vector<std::string> got;
    run([&] {
        Client c(socket_path());
        if (!c.connected()) return;
        got.push_back(c.ask("type \"hi there\\r\""));
        got.push_back(c.ask("wait text \"hi there\" 5000"));
        got.push_back(c.ask("cell 1 0"));
        got.push_back(c.ask("key F1 C-x Esc"));
        // C-x and Esc echo as their glyphs over "hi" once CR has gone back to column 0.
        got.push_back(c.ask("wait text \"\xE2\x86\x91\xE2\x86\x90 there\" 5000"));
        got.push_back(c.ask("wait text \"never shown\" 50"));
        got.push_back(c.ask("screen"));
    });
    ASSERT_EQ(got.size(), 7u) << "the client could not connect";
    EXPECT_EQ(got[0], R"({"ok":true})");
    EXPECT_EQ(got[1], R"({"ok":true,"col":0,"row":0})");
    EXPECT_EQ(got[2], R"({"ok":true,"char":105,"attr":7,"text":"i"})");
    EXPECT_EQ(got[3], R"({"ok":true})");
    EXPECT_EQ(got[4], R"({"ok":true,"col":0,"row":0})");
    EXPECT_EQ(
        got[5],
        R"({"ok":false,"error":"timeout after 50 ms: the screen does not show \"never shown\""})");
    std::string first_line = "\xE2\x86\x91\xE2\x86\x90 there" + std::string(80 - 8, ' ');
    const std::string blank(80, ' ');
    std::string want =
        R"({"ok":true,"mode":3,"cols":80,"rows":25,"cursor":[2,0],"lines":[")" + first_line + "\"";
    for (int row = 1; row < 25; ++row)
        want += ",\"" + blank + "\"";
    EXPECT_EQ(got[6], want + "]}");

    const std::vector<vpc::KeyCode> want_keys = {0x2368, 0x1769, 0x3920, 0x1474, 0x2368,
                                                 0x1265, 0x1372, 0x1265, 0x1C0D, // hi there CR
                                                 0x3B00, 0x2D18, 0x011B};        // F1 C-x Esc
    EXPECT_EQ(keys, want_keys);
}

TEST_F(MonitorTest, BadRequestsSayWhatIsExpected) {
    std::vector<std::string> got;
    run([&] {
        Client c(socket_path());
        if (!c.connected()) return;
        for (const char* r : {"frobnicate", "cell 80 0", "type \"abc", "pixel 0 0", "key Hyper",
                              "mouse 1 1", "dac 256", "type \"\xE2\x82\xAC\""})
            got.push_back(c.ask(r));
    });
    const std::vector<std::string> want = {
        R"({"ok":false,"error":"unknown request \"frobnicate\"; expected one of: screen cell )"
        R"(pixel dac screendump screenshot key type mouse button wait events"})",
        R"j({"ok":false,"error":"cell: COL ROW must lie within the 80 x 25 cells (0-based)"})j",
        R"j({"ok":false,"error":"missing closing quote (column 6)"})j",
        R"({"ok":false,"error":"pixel: the screen is in text mode 3; pixels are read in )"
        R"(mode 13h"})",
        R"({"ok":false,"error":"key: unknown key name \"Hyper\"; expected a single character, )"
        R"(Enter Esc Tab BackTab Backspace Space Up Down Left Right Home End PgUp PgDn Ins Del )"
        R"(F1...F12, C-x or A-x"})",
        R"({"ok":false,"error":"no mouse driver"})",
        R"({"ok":false,"error":"dac: N must be 0 to 255"})",
        R"({"ok":false,"error":"type: the character U+20AC is not in code page 437"})",
    };
    EXPECT_EQ(got, want);
    EXPECT_TRUE(keys.empty());
}

// `wait pixel` replies once the program has drawn the pixel in mode 13h; before that, and for
// a colour it does not draw, the time-out says what the screen shows instead, as those of
// `wait mode` and `wait exit` do.
TEST_F(MonitorTest, WaitPixelRepliesWhenThePixelIsDrawnAndTimeOutsSayWhatIsShown) {
    std::vector<std::string> got;
    bool drawn = false;
    run(
        [&] {
            Client c(socket_path());
            if (!c.connected()) return;
            got.push_back(c.ask("wait pixel 320 0 1"));
            got.push_back(c.ask("wait pixel 5 6 256"));
            got.push_back(c.ask("wait pixel 5 6 9 50"));
            got.push_back(c.ask("type d"));
            got.push_back(c.ask("wait pixel 5 6 9 5000"));
            got.push_back(c.ask("wait pixel 5 6 10 50"));
            got.push_back(c.ask("wait mode 3 50"));
            got.push_back(c.ask("wait exit 50"));
        },
        [&] {
            if (drawn || std::find(keys.begin(), keys.end(), vpc::KeyCode{0x2064}) == keys.end())
                return;
            drawn = true;
            vpc::Regs r;
            r.ax = 0x0013;
            m->int86(0x10, r);
            dos::pokeb(0xA000, 6 * 320 + 5, 9);
        });
    const std::vector<std::string> want = {
        R"({"ok":false,"error":"wait pixel: X Y must lie within 320 x 200"})",
        R"({"ok":false,"error":"wait pixel: COLOR must be a palette index, 0 to 255"})",
        R"({"ok":false,"error":"timeout after 50 ms: the screen is in text mode 3, not mode 13h"})",
        R"({"ok":true})",
        R"({"ok":true,"index":9})",
        R"({"ok":false,"error":"timeout after 50 ms: pixel 5 6 is 9, not 10"})",
        R"({"ok":false,"error":"timeout after 50 ms: the screen is in mode 19, not 3"})",
        R"({"ok":false,"error":"timeout after 50 ms: the program is still running"})",
    };
    EXPECT_EQ(got, want);
}

TEST_F(MonitorTest, EachClientGetsItsRepliesInOrder) {
    std::vector<std::string> a_got;
    std::string b_got;
    run([&] {
        Client a(socket_path()), b(socket_path());
        if (!a.connected() || !b.connected()) return;
        // A's screen request waits behind its wait; B is served meanwhile.
        a.send_raw("wait text ZZ 5000\nscreen\n");
        a.send_raw("cell 0 0\n");
        b_got = b.ask("type ZZ");
        for (int i = 0; i < 3; ++i)
            a_got.push_back(a.reply());
    });
    EXPECT_EQ(b_got, R"({"ok":true})");
    ASSERT_EQ(a_got.size(), 3u);
    EXPECT_EQ(a_got[0], R"({"ok":true,"col":0,"row":0})");
    EXPECT_EQ(a_got[1].rfind(
                  R"({"ok":true,"mode":3,"cols":80,"rows":25,"cursor":[2,0],"lines":["ZZ )", 0),
              0u)
        << a_got[1];
    EXPECT_EQ(a_got[2], R"({"ok":true,"char":90,"attr":7,"text":"Z"})");
}

TEST_F(MonitorTest, EventsAreTakenOnce) {
    m->record({1'500'000, vpc::MachineEvent::Beep});
    m->record({2'000'000, vpc::MachineEvent::Tone, 440, 250});
    m->record({3'999'999, vpc::MachineEvent::ModeSet, 0, 0, 0x13});
    std::vector<std::string> got;
    run([&] {
        Client c(socket_path());
        if (!c.connected()) return;
        got.push_back(c.ask("events"));
        got.push_back(c.ask("events"));
    });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], R"({"ok":true,"events":[{"t_ms":1,"type":"beep"},)"
                      R"({"t_ms":2,"type":"tone","hz":440,"ms":250},)"
                      R"({"t_ms":3,"type":"mode","mode":19}]})");
    EXPECT_EQ(got[1], R"({"ok":true,"events":[]})");
}

TEST_F(MonitorTest, MouseRepliesOnceTheRoutineHasRun) {
    static_cast<vpc::Monitor&>(*m->monitor).set_mouse(&mouse);
    std::vector<std::string> got;
    run([&] {
        Client c(socket_path());
        if (!c.connected()) return;
        got.push_back(c.ask("mouse 640 0"));
        got.push_back(c.ask("mouse 639 399"));
        got.push_back(c.ask("button right down"));
    });
    static_cast<vpc::Monitor&>(*m->monitor).set_mouse(nullptr);
    const std::vector<std::string> want = {
        R"({"ok":false,"error":"mouse: X Y must lie within the screen's 640 x 400 pixels"})",
        R"({"ok":true})", R"({"ok":true})"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(mouse.moves, (std::vector<std::pair<int, int>>{{639, 399}}));
    EXPECT_EQ(mouse.buttons, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(mouse.routine_runs, 2);
}

// The resident driver as the machine is put together: the monitor's changes reach the
// program's event routine through interrupt 33h, and `screen` reports the driver's pointer.
class MonitorMouseTest : public MonitorTest {
protected:
    MonitorMouseTest() : MonitorTest(true) {}
};

std::vector<std::array<uint16_t, 4>> g_routine_calls;
void record_routine(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    g_routine_calls.push_back({ax, bx, cx, dx});
}

TEST_F(MonitorMouseTest, ChangesReachTheEventRoutine) {
    g_routine_calls.clear();
    testing_support::set_event_routine(0x001F, record_routine);
    std::vector<std::string> got;
    run([&] {
        Client c(socket_path());
        if (!c.connected()) return;
        got.push_back(c.ask("mouse 203 37"));
        got.push_back(c.ask("button left down"));
        got.push_back(c.ask("screen"));
        got.push_back(c.ask("button left up"));
    });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], R"({"ok":true})");
    EXPECT_EQ(got[1], R"({"ok":true})");
    const std::string pointer = R"("pointer":{"x":200,"y":32,"buttons":1,"shown":false}})";
    ASSERT_GE(got[2].size(), pointer.size());
    EXPECT_EQ(got[2].substr(got[2].size() - pointer.size()), pointer) << got[2];
    EXPECT_EQ(got[3], R"({"ok":true})");
    const std::vector<std::array<uint16_t, 4>> want = {
        {0x01, 0, 200, 32}, {0x02, 1, 200, 32}, {0x04, 0, 200, 32}};
    EXPECT_EQ(g_routine_calls, want);
}

TEST_F(MonitorTest, WaitExitAnswersWithTheCode) {
    std::vector<std::string> got;
    std::atomic<bool> sent{false};
    std::thread client([&] {
        Client c(socket_path());
        if (c.connected()) {
            c.send_raw("wait mode 13h 5000\nwait exit 5000\nscreen\n");
            sent = true;
            for (int i = 0; i < 3; ++i)
                got.push_back(c.reply());
        }
        sent = true;
    });
    // Plays a program until the client has sent its requests, then ends it with 3.
    for (int i = 0; i < 100'000 && !sent; ++i) {
        m->enter();
        m->watch_clock(m->now() + 10'000'000);
        m->leave_input(0x16, 0);
    }
    static_cast<vpc::Monitor&>(*m->monitor).program_exited(3);
    client.join();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], R"({"ok":false,"error":"the program has ended"})");
    EXPECT_EQ(got[1], R"({"ok":true,"code":3})");
    EXPECT_EQ(got[2].rfind(R"({"ok":true,"mode":3,)", 0), 0u) << got[2];
}

// A client that sends requests and does not read its replies is held once its queue reaches
// the bound: its queue stays within one reply of it, the other clients are answered
// meanwhile, and when it reads at last every reply comes, in order.
TEST_F(MonitorTest, AClientThatDoesNotReadIsHeldAtTheBound) {
    constexpr size_t kBound = vpc::Monitor::kMaxQueuedReplies;
    constexpr int kRequests = 4000; // some 8 MB of replies, far more than the socket holds
    std::atomic<size_t> most_queued{0};
    std::string other_reply;
    std::vector<std::string> flood_replies;
    run(
        [&] {
            Client flood(socket_path()), other(socket_path());
            if (!flood.connected() || !other.connected()) return;
            std::string requests;
            for (int i = 0; i < kRequests; ++i)
                requests += "screen\n";
            flood.send_raw(requests); // 28 KB: the socket takes them all
            // Bounded: under 10 s unless the flood is never held.
            for (int i = 0; i < 1000 && most_queued < kBound; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            other_reply = other.ask("dac 0");
            for (int i = 0; i < kRequests; ++i) {
                flood_replies.push_back(flood.reply());
                if (flood_replies.back().empty()) break;
            }
        },
        [&] {
            most_queued = std::max<size_t>(
                most_queued, static_cast<vpc::Monitor&>(*m->monitor).queued_replies());
        });
    EXPECT_EQ(other_reply, R"({"ok":true,"dac":[0,0,0]})");
    ASSERT_EQ(flood_replies.size(), static_cast<size_t>(kRequests));
    for (const auto& r : flood_replies)
        ASSERT_EQ(r.rfind(R"({"ok":true,"mode":3,"cols":80,"rows":25,)", 0), 0u) << r;
    EXPECT_GE(most_queued, kBound);
    EXPECT_LE(most_queued, kBound + flood_replies.back().size() + 1);
}

// A client that floods requests and reads nothing is not read while its replies wait: its
// socket soon takes no more, far short of what the monitor would hold unanswered, while the
// program goes on echoing what another client types.
TEST_F(MonitorTest, AFloodingClientIsNotReadWhileItsRepliesWait) {
    constexpr size_t kBound = vpc::Monitor::kMaxQueuedReplies;
    constexpr size_t kFlood = 4 * 1024 * 1024;
    constexpr size_t kUnservedHeld = 256 * 1024; // received requests the monitor keeps at most
    std::atomic<size_t> most_queued{0};
    size_t sent = 0, reply_size = 0;
    std::string typed, found;
    run(
        [&] {
            Client flood(socket_path()), other(socket_path());
            if (!flood.connected() || !other.connected()) return;
            reply_size = other.ask("screen").size() + 1;
            // The kernel then holds only a little of what the monitor has not read.
            flood.set_send_buffer(4096);
            std::string chunk;
            while (chunk.size() < 64 * 1024)
                chunk += "screen\n";
            // Sends until the socket has taken nothing for a second (bounded by kFlood).
            for (int idle = 0; idle < 100 && sent < kFlood; ++idle) {
                const size_t n = flood.send_some(chunk.substr(sent % chunk.size()));
                sent += n;
                if (n > 0) idle = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            typed = other.ask("type Qz");
            found = other.ask("wait text Qz 5000");
        },
        [&] {
            most_queued = std::max<size_t>(
                most_queued, static_cast<vpc::Monitor&>(*m->monitor).queued_replies());
        });
    EXPECT_LT(sent, kUnservedHeld) << "the monitor went on reading a client it could not answer";
    EXPECT_EQ(typed, R"({"ok":true})");
    EXPECT_EQ(found, R"({"ok":true,"col":0,"row":0})") << "the program ran meanwhile";
    EXPECT_GE(most_queued, kBound);
    EXPECT_LE(most_queued, kBound + reply_size);
}

// A serve answers a share of a backlog, not all of it, taking the clients in turn: a request
// sent behind another client's thousand is answered in the first serve, and the thousand come
// over the serves that follow, each one in its place.
TEST_F(MonitorTest, AServeAnswersAShareOfABacklogTakingClientsInTurn) {
    constexpr int kRequests = 1000;
    Client flood(socket_path()), polite(socket_path());
    ASSERT_TRUE(flood.connected() && polite.connected());
    m->poll_host(0); // both connections accepted
    std::string requests;
    for (int i = 0; i < kRequests; ++i)
        requests += "dac " + std::to_string(i % 256) + "\n";
    flood.send_raw(requests);
    polite.send_raw("dac 7\n");
    m->poll_host(0);       // both read
    m->leave_productive(); // a polling safe point, where the monitor is served
    const auto dac_reply = [&](unsigned n) {
        uint8_t rgb[3];
        m->video->dac(n, rgb);
        return "{\"ok\":true,\"dac\":[" + std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) +
               "," + std::to_string(rgb[2]) + "]}";
    };
    EXPECT_EQ(polite.reply(), dac_reply(7));
    std::vector<std::string> got = flood.replies_taken_now();
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), static_cast<size_t>(kRequests)) << "the whole backlog in one serve";
    int serves = 1;
    for (; serves < 10 * kRequests && got.size() < kRequests; ++serves) {
        m->poll_host(0);
        m->leave_productive();
        for (auto& r : flood.replies_taken_now())
            got.push_back(std::move(r));
    }
    EXPECT_GT(serves, 1);
    ASSERT_EQ(got.size(), static_cast<size_t>(kRequests));
    for (int i = 0; i < kRequests; ++i)
        ASSERT_EQ(got[i], dac_reply(i % 256)) << "reply " << i;
}

} // namespace

// A client that types without end, faster than the program reads: what waits is bounded, and a
// request that would go past the bound is refused whole with the reason.
TEST_F(MonitorTest, TypingBeyondTheKeyboardsBoundIsRefused) {
    std::string refused, key_refused;
    size_t most = 0;
    run(
        [&] {
            Client c(socket_path());
            if (!c.connected()) return;
            refused = c.ask("type \"" + std::string(60000, 'y') + "\"");
            key_refused = c.ask("key Esc Esc");
        },
        [&] {
            // Another source keeps the queue at its bound while the program reads.
            for (size_t n = 0;
                 n < 2 * vpc::Keyboard::kMaxQueued && m->keyboard.push(vpc::key_for_char('x'));
                 ++n) {
            }
            most = std::max(most, m->keyboard.queued());
        });
    EXPECT_NE(refused.find("\"ok\":false"), std::string::npos) << refused;
    EXPECT_NE(refused.find("type: "), std::string::npos) << refused;
    EXPECT_NE(refused.find("keys wait for the program already; none of these was typed"),
              std::string::npos)
        << refused;
    EXPECT_NE(key_refused.find("key: "), std::string::npos) << key_refused;
    EXPECT_EQ(most, vpc::Keyboard::kMaxQueued);
    for (const vpc::KeyCode k : keys)
        ASSERT_EQ(k & 0xFF, 'x') << "a key of a refused request was typed";
}
