// The monitor under load, from a shell: the real binary on a real line, with clients that ask
// and never read.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <thread>
#include <vector>

#include "peer.h"
#include "program_runner.h"

using e2e::Folder;
using e2e::kHandshake;
using e2e::MonitorClient;
using e2e::run_program;
using e2e::RunOptions;
using e2e::TcpPeer;

namespace {

// Every client but one floods the monitor with `screen` and never reads a reply. The terminal
// goes on all the same: keys typed by the last client reach the host, its `screen` is
// answered, the program's memory stays small, and a termination signal still ends the
// program its own way.
TEST(VistrelMonitor, ClientsThatNeverReadHoldNeitherTheProgramNorItsEnd) {
    constexpr int kFlooders = 31;              // with the one that reads, as many as admitted
    constexpr size_t kFloodEach = 1024 * 1024; // requests each flooder offers at most
    // Answering everything took gigabytes; the sanitizer build's own bookkeeping takes more
    // than the program does.
#ifdef __SANITIZE_ADDRESS__
    constexpr long kMemoryBoundKb = 1024 * 1024;
#else
    constexpr long kMemoryBoundKb = 256 * 1024;
#endif
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    TcpPeer host;
    ASSERT_NE(host.port(), 0);
    const std::string mon = dir.path() + "/mon.sock";
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env.emplace_back("PC_COM1", "tcp:127.0.0.1:" + std::to_string(host.port()));
    opt.env.emplace_back("PC_MONITOR", "unix:" + mon);
    // The flooders stay connected until the program has ended, so its end meets them too.
    std::vector<std::unique_ptr<MonitorClient>> flood;
    std::vector<size_t> sent(kFlooders, 0);
    std::string first, typed, screen;
    opt.during = [&](pid_t pid) {
        if (!host.accept()) return;
        host.send(kHandshake);
        first = host.receive(7); // the terminal now waits for talkback
        for (int i = 0; i < kFlooders; ++i)
            flood.push_back(std::make_unique<MonitorClient>(mon));
        std::string chunk;
        while (chunk.size() < 64 * 1024)
            chunk += "screen\n";
        // Offers requests until no socket has taken any for a second (bounded by kFloodEach).
        for (int idle = 0; idle < 100; ++idle) {
            for (int i = 0; i < kFlooders; ++i) {
                if (sent[i] >= kFloodEach) continue;
                const size_t n = flood[i]->send_some(chunk.substr(sent[i] % chunk.size()));
                sent[i] += n;
                if (n > 0) idle = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        MonitorClient m(mon);
        m.request("type hi");
        typed = host.receive(2);
        screen = m.request("screen");
        kill(pid, SIGTERM);
    };
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(first, "KQZCONT");
    for (int i = 0; i < kFlooders; ++i)
        EXPECT_GT(sent[i], 0u) << "flooder " << i;
    EXPECT_EQ(typed, "hi") << "the program ran while the flood waited";
    EXPECT_EQ(screen.rfind(R"({"ok":true,"mode":3,)", 0), 0u) << screen;
    EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
    EXPECT_LT(r.peak_rss_kb, kMemoryBoundKb);
}

} // namespace
