// Pictures end to end: a host on TCP sends records, the terminal shows them in mode 13h, and
// the monitor looks at the pixels and the palette.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "peer.h"
#include "program_runner.h"
#include "support/picture_record.h"

using e2e::Folder;
using e2e::kHandshake;
using e2e::MonitorClient;
using e2e::run_program;
using e2e::RunOptions;
using e2e::TcpPeer;

namespace {

// A record of `pixels` pixels, its checksum off by `checksum_error`.
std::string record(unsigned pixels, int32_t checksum_error = 0) {
    return testing_support::picture_record(pixels, checksum_error);
}

struct Session {
    Folder dir;
    TcpPeer host;
    std::string mon;
    RunOptions opt;
    Session() {
        dir.write("vistrel.cfg", "3F8\n4\n19200\n0\n");
        mon = dir.path() + "/mon.sock";
        opt.cwd = dir.path();
        opt.env.emplace_back("PC_COM1", "tcp:127.0.0.1:" + std::to_string(host.port()));
        opt.env.emplace_back("PC_MONITOR", "unix:" + mon);
    }
    // The reply 0 (back to text), then the host ends the link with 0FFh and the terminal
    // sends its last KQZCONT and ends.
    void end_link(MonitorClient& m) {
        host.send(std::string(1, '\0'));
        m.request("wait mode 3 10000");
        host.send("\xFF");
        host.receive(7);
        m.request("wait exit 10000");
    }
    // From the connection to the first picture-ready handshake being acknowledged; the
    // monitor client, or null when the terminal did not answer as it should.
    MonitorClient* to_picture() {
        if (!host.accept()) return nullptr;
        host.send(kHandshake);
        if (host.receive(7) != "KQZCONT") return nullptr;
        monitor = std::make_unique<MonitorClient>(mon);
        host.send("Welcome\r\n" + kHandshake); // talkback text, then the handshake again
        if (host.receive(7) != "KQZCONT") return nullptr;
        monitor->request("wait text \"Host building picture...\" 10000");
        host.send(kHandshake); // the picture is ready
        return host.receive(7) == "KQZCONT" ? monitor.get() : nullptr;
    }
    std::unique_ptr<MonitorClient> monitor;
};

TEST(VistrelPictures, GoodPictureIsShownThenNextIsAsked) {
    Session s;
    std::string done, inside, partial, beyond, around, dac7, mode, signals, back;
    s.opt.during = [&](pid_t) {
        MonitorClient* m = s.to_picture();
        if (!m) return;
        s.host.send(record(150));
        done = m->request("wait text DONE 10000");
        mode = m->request("screen");
        inside = m->request("pixel 111 50");  // row 0, column 1
        partial = m->request("pixel 159 51"); // row 1, column 49: the last byte received
        beyond = m->request("pixel 170 51");  // row 1, column 60: the buffer as it was
        around = m->request("pixel 0 199");
        dac7 = m->request("dac 7");
        m->request("key Space");
        signals = s.host.receive(21);
        s.host.send(std::string(1, '\0')); // no picture follows: back to text
        back = m->request("wait mode 3 10000");
        s.host.send("\xFF"); // the host ends the link
        s.host.receive(7);
        m->request("wait exit 10000");
    };
    const auto r = run_program(VISTREL_BIN, s.opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(done.find("\"ok\":true"), std::string::npos) << done;
    EXPECT_NE(mode.find("\"mode\":19"), std::string::npos) << mode;
    EXPECT_NE(inside.find("\"index\":1,"), std::string::npos) << inside;
    EXPECT_NE(inside.find("\"dac\":[0,63,1]"), std::string::npos) << inside;
    EXPECT_NE(partial.find("\"index\":56,"), std::string::npos) << partial;
    EXPECT_NE(beyond.find("\"index\":0,"), std::string::npos) << beyond;
    EXPECT_NE(around.find("\"index\":7,"), std::string::npos) << around;
    EXPECT_NE(dac7.find("[1,62,1]"), std::string::npos)
        << "the picture's own entry 7 surrounds it: " << dac7;
    EXPECT_EQ(signals, "KQZNEXTKQZNEXTKQZNEXT");
    EXPECT_NE(back.find("\"ok\":true"), std::string::npos) << back;
}

TEST(VistrelPictures, BadChecksumAsksForTheSameAgain) {
    Session s;
    std::string signals, screen;
    s.opt.during = [&](pid_t) {
        MonitorClient* m = s.to_picture();
        if (!m) return;
        s.host.send(record(768, 1));
        signals = s.host.receive(21);
        screen = m->request("wait text \"***Error...resending***\" 10000");
        s.end_link(*m);
    };
    const auto r = run_program(VISTREL_BIN, s.opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(signals, "KQZRESDKQZRESDKQZRESD") << "sent at once, without a key";
    EXPECT_NE(screen.find("\"ok\":true"), std::string::npos) << screen;
}

// A size field of FFFFh announces far more pixels than the buffer holds: the record is read
// to its end, so the checksum stays in step, and taken as bad, with nothing of it shown, then
// or later; the same picture sent again at a size that fits is shown.
TEST(VistrelPictures, RecordLargerThanTheBufferIsAskedForAgain) {
    Session s;
    std::string signals, error_text, screen, inside, dac1, next_signals, done, beyond;
    s.opt.during = [&](pid_t) {
        MonitorClient* m = s.to_picture();
        if (!m) return;
        s.host.send(record(0xFFFF - 768));
        signals = s.host.receive(21);
        if (signals.empty()) { // taken as good: it waits for a key at "DONE"
            screen = m->request("screen");
            m->request("key Space");
            s.host.receive(21);
            s.end_link(*m);
            return;
        }
        error_text = m->request("wait text \"***Error...resending***\" 10000");
        screen = m->request("screen");
        inside = m->request("pixel 111 50"); // the record's row 0, column 1 holds 1
        dac1 = m->request("dac 1");
        s.host.send("\x01"); // a picture follows: the same again
        m->request("wait text \"Host building picture...\" 10000");
        s.host.send(kHandshake);
        if (s.host.receive(7) != "KQZCONT") return;
        s.host.send(record(150));
        done = m->request("wait text DONE 10000");
        beyond = m->request("pixel 170 51"); // row 1, column 60: past the 150 bytes sent
        m->request("key Space");
        next_signals = s.host.receive(21);
        s.end_link(*m);
    };
    const auto r = run_program(VISTREL_BIN, s.opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(signals, "KQZRESDKQZRESDKQZRESD");
    EXPECT_NE(error_text.find("\"ok\":true"), std::string::npos) << error_text;
    EXPECT_EQ(screen.find("DONE"), std::string::npos) << screen;
    EXPECT_NE(inside.find("\"index\":7,"), std::string::npos) << "nothing shown: " << inside;
    EXPECT_EQ(dac1.find("[0,63,1]"), std::string::npos) << "the palette is not loaded: " << dac1;
    EXPECT_NE(done.find("\"ok\":true"), std::string::npos) << "the record stayed in step: " << done;
    EXPECT_NE(beyond.find("\"index\":0,"), std::string::npos)
        << "the buffer as it was before the large record: " << beyond;
    EXPECT_EQ(next_signals, "KQZNEXTKQZNEXTKQZNEXT");
}

TEST(VistrelPictures, EscDuringThePixelsAbortsTheLink) {
    Session s;
    std::string abort_signal;
    s.opt.during = [&](pid_t) {
        MonitorClient* m = s.to_picture();
        if (!m) return;
        const std::string rec = record(5000);
        s.host.send(rec.substr(0, 2 + 768 + 100)); // the pixels stop part way
        m->request("wait text \"Getting image data...\" 10000");
        m->request("key Esc");
        abort_signal = s.host.receive(7);
        m->request("wait exit 10000");
    };
    const auto r = run_program(VISTREL_BIN, s.opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(abort_signal, "KQZABRT");
    EXPECT_EQ(r.out, "") << "an exit with code 0 shows no message";
}

// An arrow at "DONE" leaves its second code waiting: the reply wait takes it as a key and the
// signal goes out three more times. Ctrl-C typed while the pixels come is ignored and costs
// no byte.
TEST(VistrelPictures, ArrowAtDoneAndCtrlCDuringThePixels) {
    Session s;
    std::string done, signals;
    s.opt.during = [&](pid_t) {
        MonitorClient* m = s.to_picture();
        if (!m) return;
        const std::string rec = record(300);
        s.host.send(rec.substr(0, 2 + 768 + 100));
        m->request("wait text \"Getting image data...\" 10000");
        m->request("key C-c C-c C-c");
        s.host.send(rec.substr(2 + 768 + 100));
        done = m->request("wait text DONE 10000");
        m->request("key Up");
        signals = s.host.receive(42);
        s.end_link(*m);
    };
    const auto r = run_program(VISTREL_BIN, s.opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(done.find("\"ok\":true"), std::string::npos) << "the checksum still held: " << done;
    EXPECT_EQ(signals, "KQZNEXTKQZNEXTKQZNEXTKQZNEXTKQZNEXTKQZNEXT");
}

} // namespace

namespace {

// At "DONE" the key is read without a test first (DOS 07h, which does not check for Ctrl-C, as
// on DOS): Ctrl-C there is the key that asks for the next picture.
TEST(VistrelPictures, CtrlCAtDoneAsksForTheNextPicture) {
    Session s;
    std::string done, signals;
    s.opt.during = [&](pid_t) {
        MonitorClient* m = s.to_picture();
        if (!m) return;
        s.host.send(record(300));
        done = m->request("wait text DONE 10000");
        m->request("key C-c");
        signals = s.host.receive(21);
        s.end_link(*m);
    };
    const auto r = run_program(VISTREL_BIN, s.opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(done.find("\"ok\":true"), std::string::npos) << done;
    EXPECT_EQ(signals, "KQZNEXTKQZNEXTKQZNEXT");
}

} // namespace
