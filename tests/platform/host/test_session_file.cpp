// The session file: what the writer writes the reader reads back, event for event; a file
// that is not one is refused naming its line; a write that fails is told once. The replay's
// inputs: when a recorded key comes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/board/machine.h"
#include "platform/host/session_file.h"
#include "platform/host/session_run.h"
#include "support/fresh_machine.h"

namespace {

using vpc::Session;
using vpc::SessionEvent;
using vpc::SessionWriter;

// The process id in the name keeps test processes running at the same time from writing over each
// other's files. Two calls with the same name in one process give the same path, so each test
// passes its own.
std::string temp_path(const char* name) {
    return ::testing::TempDir() + "/" + name + "-" + std::to_string(getpid());
}

TEST(SessionFile, WhatIsWrittenIsReadBack) {
    const std::string path = temp_path("session-roundtrip");
    Session s;
    s.program = "vistrel";
    s.lines["COM1"] = vpc::SessionLine{"exec:x,pace", "16450", true, 1'152'000};
    // Newlines and quotes inside the file's text must survive being stored in a format of one JSON
    // object per line.
    s.files["vistrel.cfg"] = "3F8\n4\n\"9600\"\n0\n";
    {
        // The writer lives in its own block, so it is destroyed before read_session opens the same
        // path.
        SessionWriter w;
        std::string error;
        ASSERT_TRUE(w.open(path, error)) << error;
        w.header(s);
        // Flags belong to single bytes: a plain byte, a zero with a break and 0xff with a parity
        // error go in one call and must come back as one event of three bytes.
        const vpc::RxByte rx[3] = {{0x4b, 0}, {0x00, vpc::kRxBreak}, {0xff, vpc::kRxParity}};
        w.rx(10, "COM1", rx, 3);
        const uint8_t tx[2] = {'K', 0x80};
        w.tx(20, "COM1", tx, 2);
        w.modem(30, "COM1", vpc::ModemLines{true, false, true, false});
        w.key(40, 0x1C0D, false);
        w.move(50, 404, 264);
        w.button(60, 1, true);
        // A quote, a backslash and a control character cannot stand bare in a JSON string, so this
        // text comes back equal if escaping and unescaping agree.
        w.monitor(70, "type \"a\\b\"\x01");
        w.end(vpc::SessionEnd{true, 80, 10, 19, "320x200:0123", "line one\n"});
    }
    Session r;
    std::string error;
    ASSERT_TRUE(vpc::read_session(path, r, error)) << error;
    EXPECT_EQ(r.program, "vistrel");
    EXPECT_EQ(r.lines["COM1"].uart, "16450");
    EXPECT_TRUE(r.lines["COM1"].pace);
    EXPECT_EQ(r.files["vistrel.cfg"], s.files["vistrel.cfg"]);
    // The seven are rx, tx, modem, key, move, button and monitor. The end record is not among
    // them; it comes back in r.end. The check is an ASSERT because the lines below index the
    // vector.
    ASSERT_EQ(r.events.size(), 7u);
    const auto& e = r.events;
    EXPECT_EQ(e[0].kind, SessionEvent::Rx);
    ASSERT_EQ(e[0].bytes.size(), 3u);
    EXPECT_EQ(e[0].bytes[1].flags, vpc::kRxBreak);
    EXPECT_EQ(e[0].bytes[2].data, 0xff);
    EXPECT_EQ(e[0].bytes[2].flags, vpc::kRxParity);
    EXPECT_EQ(e[1].kind, SessionEvent::Tx);
    EXPECT_EQ(e[1].bytes[1].data, 0x80);
    EXPECT_EQ(e[1].t, 20u);
    EXPECT_EQ(e[2].lines, (vpc::ModemLines{true, false, true, false}));
    EXPECT_EQ(e[3].key, 0x1C0D);
    EXPECT_EQ(e[4].x, 404);
    EXPECT_EQ(e[4].y, 264);
    EXPECT_EQ(e[5].which, 1);
    EXPECT_TRUE(e[5].down);
    EXPECT_EQ(e[6].text, "type \"a\\b\"\x01");
    EXPECT_TRUE(r.end.present);
    EXPECT_EQ(r.end.code, 10);
    EXPECT_EQ(r.end.digest, "320x200:0123");
    EXPECT_EQ(r.end.text, "line one\n");
    std::remove(path.c_str());
}

struct BadFile {
    const char* text;
    const char* error; // after "PATH:"
};

class SessionFileRefused : public ::testing::TestWithParam<BadFile> {};

TEST_P(SessionFileRefused, NamesTheLine) {
    const std::string path = temp_path("session-bad");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << GetParam().text;
    Session s;
    std::string error;
    EXPECT_FALSE(vpc::read_session(path, s, error));
    // The expected text starts right after the colon: a line number for a bad line, or a space for
    // the empty file, which has no line to name.
    EXPECT_EQ(error, path + ":" + GetParam().error);
    std::remove(path.c_str());
}

#define HEADER "{\"vistrel_session\":1}\n"
// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SessionFileRefused, ::testing::Values(
    BadFile{"", " empty: a session file begins with its header line"},
    BadFile{"{\"vistrel_session\":2}\n", "1: a session file of version 2; this machine reads version 1"},
    BadFile{"{\"t\":1}\n", "1: not a session file: its first line has no \"vistrel_session\" version"},
    BadFile{HEADER "{\"t\":1,\"port\":\"COM1\",\"rx\":\"4g\"}\n", "2: rx holds the bytes in hex, two digits each"},
    BadFile{HEADER "{\"t\":5,\"key\":\"1c0d\"}\n{\"t\":4,\"key\":\"1c0d\"}\n", "3: an event earlier than the one before it"},
    BadFile{HEADER "{\"t\":1,\"rx\":\"41\"}\n", "2: a line's event needs its \"port\", as in \"COM1\""},
    BadFile{HEADER "{\"t\":1,\"port\":\"COM1\",\"modem\":\"dcd carrier\"}\n", "2: modem lists the lines that are on: dcd, cts, dsr, ri"},
    BadFile{HEADER "{\"t\":1,\"end\":0}\n{\"t\":2,\"key\":\"1c0d\"}\n", "3: a line after the end"},
    BadFile{HEADER "{\"t\":1,\"port\":\"COM1\",\"rx\":\"41\"\n", "2: not a JSON object"},
    BadFile{HEADER "{\"t\":1,\"beep\":1}\n", "2: not an event: an event has rx, tx, modem, key, move, button or monitor"}
));
// clang-format on

TEST(SessionFile, AFailedWriteIsToldOnceAndStops) {
    SessionWriter w;
    std::string error;
    // On Linux this device opens normally and fails writes with ENOSPC, so the failure comes after
    // open has succeeded.
    ASSERT_TRUE(w.open("/dev/full", error)) << error;
    int told = 0;
    std::string message;
    w.report = [&](const std::string& m) {
        ++told;
        message = m;
    };
    w.header(Session{});
    // The loop makes 3 * kFlushAt / 64 calls of 64 bytes, about three times kFlushAt in data
    // alone. Its counter is also the event time, so times never go backwards.
    const uint8_t b[64] = {};
    // Past two flushes' worth: each would fail again if the writer went on.
    for (size_t n = 0; n < 3 * SessionWriter::kFlushAt / sizeof b; ++n)
        w.tx(n, "COM1", b, sizeof b);
    // Asking for one more flush after the failure must not bring a second report.
    w.flush();
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(message, "cannot write the session /dev/full (No space left on device): the "
                       "recording stops here and is incomplete; the run goes on");
}

} // namespace

// A key typed after what the line showed comes, in a replay, as long after those line events
// as it did when recorded, however late they happen in this run (a replay slower than the
// recording would otherwise give it to the program too early); a key before any line event
// keeps its recorded moment.
TEST(SessionReplayInputs, AKeyFollowsTheLineEventsItCameAfter) {
    // Event times here are in nanoseconds, so a million make one millisecond.
    constexpr uint64_t kMs = 1'000'000;
    // Stands in for the serial line's progress. Asked about the first n bytes, it gives a time
    // once that many have passed, else kNever: with sent at 2, sent_at(2) is sent_t and sent_at(3)
    // is kNever.
    struct Progress final : vpc::ReplayProgress {
        uint64_t sent = 0, sent_t = 0, delivered = 0, delivered_t = 0;
        uint64_t sent_at(uint64_t n) const override { return n <= sent ? sent_t : vpc::kNever; }
        uint64_t delivered_at(uint64_t n) const override {
            return n <= delivered ? delivered_t : vpc::kNever;
        }
    };
    Session s;
    // Port and key code are filled in whatever the kind. The bytes end at the first NUL, so a key
    // event passes an empty string.
    const auto event = [&](SessionEvent::Kind kind, uint64_t t, const char* bytes) {
        SessionEvent e;
        e.kind = kind;
        e.t = t;
        e.port = "COM1";
        for (const char* c = bytes; *c; ++c)
            e.bytes.push_back(vpc::RxByte{static_cast<uint8_t>(*c), 0});
        e.key = 0x1C0D;
        s.events.push_back(e);
    };
    event(SessionEvent::Key, 1 * kMs, "");
    event(SessionEvent::Tx, 5 * kMs, "ab");
    event(SessionEvent::Rx, 6 * kMs, "c");
    // Recorded 3 ms after the Tx and 2 ms after the Rx; the replay has to keep these distances.
    event(SessionEvent::Key, 8 * kMs, "");

    testing_support::TempDir dir;
    vpc::Machine m{testing_support::test_config(dir.path())};
    Progress line;
    vpc::set_replay_progress("COM1", &line);
    const auto inputs = vpc::replay_inputs(m, s);
    EXPECT_EQ(inputs->deadline(), 1 * kMs) << "before any line event";
    // Moves past the first key, so the deadline now speaks of the second.
    inputs->advance(1 * kMs);
    EXPECT_EQ(inputs->deadline(), vpc::kNever) << "the terminal has sent nothing yet";
    line.sent = 2;
    line.sent_t = 20 * kMs;
    EXPECT_EQ(inputs->deadline(), vpc::kNever) << "the line's bytes have not been taken yet";
    line.delivered = 1;
    line.delivered_t = 30 * kMs;
    // 30 ms plus the recorded 8 - 6. Counting from the Tx alone would give 20 + 3 = 23 ms, before
    // the byte was even delivered.
    EXPECT_EQ(inputs->deadline(), 32 * kMs) << "2 ms after the delivery, as recorded";
    // The registered pointer is to a local, so it is taken back before that object goes out of
    // scope.
    vpc::set_replay_progress("COM1", nullptr);
}
