// Sessions recorded with PC_RECORD and played back: the terminal against the picture host,
// keys through the monitor, replayed on the host's clock with replay: (the keys given again)
// and on the virtual clock with PC_REPLAY; a recording edited by one byte; a recording that
// cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"

namespace {

using nlohmann::json;

constexpr const char* kConfig = "3F8\n4\n19200\n0\n";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// The end line of a session file, parsed (null when there is none).
json session_end(const std::string& path) {
    for (const std::string& l : split_lines(read_file(path))) {
        json j = json::parse(l, nullptr, false);
        if (j.is_object() && j.contains("end")) return j;
    }
    return nullptr;
}

json ask(e2e::MonitorClient& m, const std::string& line, int timeout_ms = 20000) {
    json j = json::parse(m.request(line, timeout_ms), nullptr, false);
    return j.is_object() ? j : json{{"ok", false}};
}

// Waits (bounded) for a picture on the screen: its two beeps, then its DONE.
bool wait_picture(e2e::MonitorClient& m) {
    int beeps = 0;
    for (int i = 0; i < 500 && beeps < 2; ++i) {
        const json e = ask(m, "events");
        for (const json& ev : e.value("events", json::array()))
            if (ev.value("type", "") == "beep") ++beeps;
        if (beeps < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return beeps >= 2 && ask(m, "wait text DONE 10000").value("ok", false);
}

// The person's side of a demo session: `rounds` times V at the host's menu and a key at each
// of `pictures` pictures, then Q at the menu.
void drive(const std::string& socket, int pictures, int rounds) {
    e2e::MonitorClient m(socket);
    ASSERT_TRUE(m.connected());
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(ask(m, "wait text \"V view the pictures\" 20000").value("ok", false));
        ask(m, "events");
        ASSERT_TRUE(ask(m, "type v").value("ok", false));
        for (int n = 0; n < pictures; ++n) {
            ASSERT_TRUE(wait_picture(m)) << "round " << round + 1 << ", picture " << n + 1;
            ASSERT_TRUE(ask(m, "key Space").value("ok", false));
        }
    }
    // The session ends at the host's menu, where nothing is on its way: an ending by Esc in
    // the middle of a picture would record a key racing the host's stream.
    ASSERT_TRUE(ask(m, "wait text \"V view the pictures\" 20000").value("ok", false));
    ASSERT_TRUE(ask(m, "type q").value("ok", false));
}

// The terminal on `line` with its monitor driven by drive(), recording into `record`.
e2e::RunResult run_terminal(const e2e::Folder& dir, const std::string& line,
                            const std::string& record, int pictures, int rounds = 1) {
    dir.write("vistrel.cfg", kConfig);
    e2e::RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_ms = 60000;
    const std::string socket = dir.path() + "/mon.sock";
    opt.env = {{"PC_COM1", line}, {"PC_MONITOR", "unix:" + socket}, {"PC_RECORD", record}};
    opt.during = [&](pid_t) { drive(socket, pictures, rounds); };
    return e2e::run_program(VISTREL_BIN, opt);
}

e2e::RunResult replay(const std::string& session) {
    e2e::Folder dir;
    e2e::RunOptions opt;
    opt.cwd = dir.path();
    opt.env = {{"PC_REPLAY", session}};
    return e2e::run_program(VISTREL_BIN, opt);
}

std::string host_line(const std::string& options) {
    return std::string("exec:") + VISTREL_HOST_BIN + " --demo" + options;
}

class SessionReplay : public ::testing::Test {
protected:
    // One real session for the cases: the four demo pictures, recorded once.
    static void SetUpTestSuite() {
        folder_ = new e2e::Folder;
        recorded_ = folder_->path() + "/demo.jsonl";
        const auto r = run_terminal(*folder_, host_line(""), recorded_, 4);
        code_ = r.code;
        err_ = r.err;
    }
    static void TearDownTestSuite() { delete folder_; }
    void SetUp() override { ASSERT_EQ(code_, 0) << err_; }

    static e2e::Folder* folder_;
    static std::string recorded_, err_;
    static int code_;
};
e2e::Folder* SessionReplay::folder_ = nullptr;
std::string SessionReplay::recorded_, SessionReplay::err_;
int SessionReplay::code_ = -1;

TEST_F(SessionReplay, ReplaysOnTheVirtualClockToTheSameEnd) {
    const json end = session_end(recorded_);
    ASSERT_TRUE(end.is_object());
    EXPECT_EQ(end.value("end", -1), 0);
    const auto r = replay(recorded_);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("the same: exit code 0, screen " + end.value("digest", "?")),
              std::string::npos)
        << r.err;
}

// The terminal against the recorded host, the same keys given again through the monitor: it
// sends what it sent then and ends with the same screen and code.
TEST_F(SessionReplay, ReplaysOnTheHostClockAsTheHost) {
    for (const char* options : {"", ",fast"}) {
        SCOPED_TRACE(options);
        e2e::Folder dir;
        const std::string again = dir.path() + "/again.jsonl";
        const auto r = run_terminal(dir, "replay:" + recorded_ + options, again, 4);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("replay:"), r.err.find("replay:" + recorded_)) << r.err;
        const json a = session_end(recorded_), b = session_end(again);
        ASSERT_TRUE(b.is_object());
        EXPECT_EQ(b.value("end", -1), a.value("end", -2));
        EXPECT_EQ(b.value("digest", ""), a.value("digest", "?"));
        EXPECT_EQ(b.value("text", ""), a.value("text", "?"));
    }
}

// The session as the picture host recorded it (--record) stands for the host as well: the
// terminal against it, the same keys given, ends as it did against the host itself.
TEST(SessionReplayHostSide, TheHostsRecordingReplaysAsTheHost) {
    e2e::Folder first, second;
    const std::string by_host = first.path() + "/host.jsonl";
    const std::string by_terminal = first.path() + "/terminal.jsonl";
    const auto r = run_terminal(first, host_line(" --record " + by_host), by_terminal, 4);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string again = second.path() + "/again.jsonl";
    const auto p = run_terminal(second, "replay:" + by_host, again, 4);
    EXPECT_EQ(p.code, 0) << p.err;
    const json a = session_end(by_terminal), b = session_end(again);
    ASSERT_TRUE(a.is_object() && b.is_object());
    EXPECT_EQ(b.value("digest", ""), a.value("digest", "?"));
    EXPECT_EQ(b.value("end", -1), a.value("end", -2));
}

// One byte of what the terminal sent is changed in the file: both replays end with 75 and
// name the byte's offset in what the terminal sent.
TEST_F(SessionReplay, AnEditedByteIsNamedByItsOffset) {
    std::vector<std::string> lines = split_lines(read_file(recorded_));
    struct Case {
        int tx_line; // the how-manieth line of the terminal's bytes to edit
        bool virtual_clock;
    };
    for (const Case c : {Case{1, false}, Case{1, true}, Case{12, true}}) {
        SCOPED_TRACE(std::to_string(c.tx_line) + (c.virtual_clock ? " virtual" : " host"));
        std::vector<std::string> edited = lines;
        size_t offset = 0;
        int seen = 0;
        for (std::string& l : edited) {
            json j = json::parse(l, nullptr, false);
            if (!j.is_object() || !j.contains("tx")) continue;
            std::string hex = j["tx"].get<std::string>();
            if (++seen < c.tx_line) {
                offset += hex.size() / 2;
                continue;
            }
            hex[0] = hex[0] == '0' ? '1' : '0';
            j["tx"] = hex;
            l = j.dump();
            break;
        }
        ASSERT_EQ(seen, c.tx_line);
        e2e::Folder dir;
        const std::string path = dir.path() + "/edited.jsonl";
        std::ofstream(path) << [&] {
            std::string s;
            for (const std::string& l : edited)
                s += l + "\n";
            return s;
        }();
        e2e::RunResult r;
        if (c.virtual_clock) {
            r = replay(path);
        } else {
            dir.write("vistrel.cfg", kConfig);
            e2e::RunOptions opt;
            opt.cwd = dir.path();
            opt.env = {{"PC_COM1", "replay:" + path}};
            r = e2e::run_program(VISTREL_BIN, opt);
        }
        EXPECT_EQ(r.code, 75) << r.err;
        EXPECT_NE(r.err.find("at offset " + std::to_string(offset) + " of what it sent"),
                  std::string::npos)
            << r.err;
    }
}

// Twelve pictures, recorded on the host's clock, replayed on the virtual one: the figure of how
// much faster goes to the test's output (the suite asserts no time).
TEST(SessionReplaySpeed, TwelvePictures) {
    e2e::Folder dir;
    const std::string path = dir.path() + "/twelve.jsonl";
    const auto rec = run_terminal(dir, host_line(""), path, 4, 3); // the demo's four, thrice
    ASSERT_EQ(rec.code, 0) << rec.err;
    const json end = session_end(path);
    ASSERT_TRUE(end.is_object());
    const auto r = replay(path);
    EXPECT_EQ(r.code, 0) << r.err;
    const double recorded_s = end.value("t", 0.0) / 1e9;
    std::printf(
        "twelve pictures: recorded %.3f s of machine time (%.3f s run), replayed in %.3f s\n",
        recorded_s, rec.seconds, r.seconds);
    ::testing::Test::RecordProperty("recorded_s", std::to_string(recorded_s));
    ::testing::Test::RecordProperty("replayed_s", std::to_string(r.seconds));
}

// A recording that cannot be written is told once; the program runs and ends as it would.
TEST(SessionRecord, AFullDiskIsToldOnceAndTheRunGoesOn) {
    e2e::Folder dir;
    dir.write("vistrel.cfg", kConfig);
    e2e::RunOptions opt;
    opt.cwd = dir.path();
    opt.env = {{"PC_COM1", "none"}, {"PC_RECORD", "/dev/full"}};
    const auto r = e2e::run_program(VISTREL_BIN, opt);
    EXPECT_EQ(r.code, 10) << r.err; // no carrier, as without the recording
    const std::string told = "cannot write the session /dev/full (No space left on device)";
    const size_t at = r.err.find(told);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(told, at + 1), std::string::npos) << r.err;
}

} // namespace
