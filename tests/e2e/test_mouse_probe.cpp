// The mouse driver, the speaker and the DESQview probe from a shell: a small program on the
// machine as the environment sets it up, driven through the monitor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "support/named_case.h"

using e2e::Folder;
using e2e::MonitorClient;
using e2e::run_program;
using e2e::RunOptions;

namespace {

struct ProbeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::pair<std::string, std::string>> requests; // request, the reply it begins with
    std::vector<std::string> screen; // texts the final `screen` reply holds
};

NAMED_CASE_PRINTER(ProbeCase, name)

class MouseProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(MouseProbe, AnswersAsTheEnvironmentSays) {
    const ProbeCase& c = GetParam();
    Folder dir;
    const std::string mon = dir.path() + "/mon.sock";
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env = c.env;
    opt.env.emplace_back("PC_MONITOR", "unix:" + mon);
    std::vector<std::string> got;
    std::string screen;
    opt.during = [&](pid_t) {
        MonitorClient m(mon);
        if (!m.connected()) return;
        m.request("wait text READY");
        for (const auto& [req, want] : c.requests)
            got.push_back(m.request(req));
        screen = m.request("screen");
        m.request("key q");
    };
    const auto r = run_program(MOUSE_PROBE_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(got.size(), c.requests.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].rfind(c.requests[i].second, 0), 0u)
            << c.requests[i].first << " gave " << got[i];
    for (const auto& text : c.screen)
        EXPECT_NE(screen.find(text), std::string::npos) << text << " not in " << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Environments, MouseProbe,
    ::testing::Values(
        ProbeCase{"mouse_on",
                  {},
                  {{"mouse 203 37", R"({"ok":true})"},
                   {"button left down", R"({"ok":true})"},
                   {"button left up", R"({"ok":true})"},
                   {"button right down", R"({"ok":true})"},
                   {"mouse 639 399", R"({"ok":true})"}},
                  {"reset FFFF 2 dv FF", "ev 0001 0000 200 32", "ev 0002 0001 200 32",
                   "ev 0004 0000 200 32", "ev 0008 0002 200 32", "ev 0001 0002 632 392",
                   R"("pointer":{"x":632,"y":392,"buttons":2,"shown":false})"}},
        ProbeCase{"mouse_off",
                  {{"PC_MOUSE", "off"}},
                  {{"mouse 1 1", R"({"ok":false,"error":"no mouse driver"})"},
                   {"button left down", R"({"ok":false,"error":"no mouse driver"})"}},
                  {"reset 0000 0 dv FF"}},
        ProbeCase{"desqview",
                  {{"PC_DESQVIEW", "1"}, {"PC_MOUSE", "on"}},
                  {{"type t", R"({"ok":true})"}, {"wait text \"TONE DONE\"", R"({"ok":true)"}},
                  {"reset FFFF 2 dv 00"}},
        ProbeCase{"ega_character_height",
                  {{"PC_VIDEO", "ega"}},
                  {{"mouse 203 349", R"({"ok":true})"}},
                  {"ev 0001 0000 200 344"}}),
    testing_support::CaseName());

// The full-queue tone as the program makes it through the ports reaches the monitor's events.
TEST(MouseProbeTone, ThePortsMakeATone) {
    Folder dir;
    const std::string mon = dir.path() + "/mon.sock";
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env.emplace_back("PC_MONITOR", "unix:" + mon);
    std::string events;
    opt.during = [&](pid_t) {
        MonitorClient m(mon);
        if (!m.connected()) return;
        m.request("wait text READY");
        m.request("events");
        m.request("type t");
        m.request("wait text \"TONE DONE\"");
        events = m.request("events");
        m.request("key q");
    };
    const auto r = run_program(MOUSE_PROBE_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0);
    // The program holds the tone for delay(10): on the host's clock it lasts at least that
    // (the exact 10 ms is pinned on the virtual clock by the board's speaker tests).
    const std::string tone = R"("type":"tone","hz":1760,"ms":)";
    const size_t at = events.find(tone);
    ASSERT_NE(at, std::string::npos) << events;
    EXPECT_GE(std::stoi(events.substr(at + tone.size())), 10) << events;
}

} // namespace
