// The terminal on a serial line, from a shell: the port set-up exits, the carrier check, and a
// real host on a TCP connection for the handshakes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "peer.h"
#include "program_runner.h"
#include "support/named_case.h"
#include "terminal_helpers.h"

using e2e::Folder;
using e2e::kHandshake;
using e2e::MonitorClient;
using e2e::run_program;
using e2e::RunOptions;
using e2e::TcpPeer;
using e2e::wait_in_file;

namespace {

// One row is one run of the program. `out` is compared whole, while `err_has` only has to occur
// somewhere in stderr, so "" there accepts whatever was printed. `min_seconds` is a lower bound,
// and 0 asks nothing of the time.
struct LineCase {
    const char* name;
    const char* config;
    const char* com1; // PC_COM1, or nullptr for no UART
    int code;
    const char* out;
    const char* err_has;
    double min_seconds;
};

NAMED_CASE_PRINTER(LineCase, name)

class VistrelPort : public ::testing::TestWithParam<LineCase> {};

TEST_P(VistrelPort, ExitsAsThePortSays) {
    const LineCase& c = GetParam();
    Folder dir;
    dir.write("vistrel.cfg", c.config);
    RunOptions opt;
    opt.cwd = dir.path();
    // nullptr and "" are different cases: nullptr adds no PC_COM1 to the run, while "" passes the
    // variable with an empty value, which the empty_setting row expects to be refused with code
    // 70.
    if (c.com1) opt.env.emplace_back("PC_COM1", c.com1);
    const auto r = run_program(VISTREL_BIN, opt);
    // Checked first, since the code and output of a run that was cut off would say nothing about
    // the port.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_GE(r.seconds, c.min_seconds);
}

// Code 3 is a failed port set-up, 10 a missing carrier, 70 a refused setting. The rate_38400 row
// expects the rate as a 16-bit signed value widened to 32 bits unsigned: 38400 - 65536 = -27136,
// and 4294967296 - 27136 = 4294940160. The two "no UART" rows must also take at least 3 seconds,
// so an immediate refusal fails them. Only no_carrier has 1 as the last line of its configuration,
// which turns the carrier check on.
INSTANTIATE_TEST_SUITE_P(
    Exits, VistrelPort,
    ::testing::Values(
        LineCase{"irq_2", "3F8\n2\n9600\n0\n", "none", 3, "Couldn't init the com port properly!\n",
                 "Init_UART: g_uart_irq (2) not 3-7\n", 0},
        LineCase{"rate_38400", "3F8\n4\n38400\n0\n", "none", 3,
                 "Couldn't init the com port properly!\n",
                 "Init_UART: port 1-invalid baud rate 4294940160\n", 0},
        LineCase{"no_uart_at_base", "3F8\n4\n9600\n0\n", nullptr, 3,
                 "Couldn't init the com port properly!\n",
                 "Init_UART: port 1-no UART at 03F8h on IRQ 4\n", 3.0},
        LineCase{"uart_on_other_irq", "3F8\n3\n9600\n0\n", "none", 3,
                 "Couldn't init the com port properly!\n",
                 "Init_UART: port 1-no UART at 03F8h on IRQ 3\n", 3.0},
        LineCase{"no_carrier", "3F8\n4\n19200\n1\n", "none", 10, "No Carrier, quitting!\n", "", 0},
        // Settings the machine refuses before the program starts.
        LineCase{"empty_setting", "3F8\n4\n9600\n0\n", "", 70, "",
                 "pc: PC_COM1=: empty line setting: use tcp:HOST:PORT, listen:[HOST:]PORT, "
                 "exec:COMMAND ARGS, pty, /dev/DEVICE, replay:FILE or none\n",
                 0},
        LineCase{"tests_own_line", "3F8\n4\n9600\n0\n", "scripted", 70, "",
                 "pc: PC_COM1=scripted: scripted is a line for the tests only: use "
                 "tcp:HOST:PORT, listen:[HOST:]PORT, exec:COMMAND ARGS, pty, /dev/DEVICE, "
                 "replay:FILE or none\n",
                 0},
        LineCase{"wire_log_cannot_be_written", "3F8\n4\n9600\n0\n", "none,log=/dev/full", 70, "",
                 "pc: COM1: cannot write the wire log /dev/full (No space left on device): give "
                 "a file in a folder you can write to\n",
                 0}),
    testing_support::CaseName());

// A host on TCP: the first handshake, talkback text on the screen, keys to the host, and the
// host ending the link with 0FFh.
TEST(VistrelLine, HandshakeTalkbackAndHostEnd) {
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    TcpPeer host;
    ASSERT_NE(host.port(), 0);
    const std::string mon = dir.path() + "/mon.sock";
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env.emplace_back("PC_COM1", "tcp:127.0.0.1:" + std::to_string(host.port()));
    opt.env.emplace_back("PC_MONITOR", "unix:" + mon);
    // Filled in by the callback and checked after the run. If the callback returns early they stay
    // empty, and the comparisons below fail.
    std::string first, second, typed, screen;
    opt.during = [&](pid_t) {
        if (!host.accept()) return;
        host.send(kHandshake);
        // Seven bytes is the length of KQZCONT. The reads are sized to follow the stream exactly,
        // 7, then 2 for "hi", then 7 again, so a stray byte from the program would shift a later
        // comparison.
        first = host.receive(7);
        MonitorClient m(mon);
        host.send("Hello from the host");
        // Seeing the text on the screen shows that talkback is running before any key is typed;
        // keys sent earlier could meet the handshake instead.
        screen = m.request("wait text \"Hello from the host\" 10000");
        m.request("type hi");
        typed = host.receive(2);
        host.send("\xFF");
        second = host.receive(7);
        m.request("wait exit 10000");
    };
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(first, "KQZCONT");
    EXPECT_NE(screen.find("\"ok\":true"), std::string::npos) << screen;
    EXPECT_EQ(typed, "hi");
    EXPECT_EQ(second, "KQZCONT") << "sent again after the talkback wait, however it ended";
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(VistrelLine, EscAtTheFirstHandshakeFails) {
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    TcpPeer host;
    const std::string mon = dir.path() + "/mon.sock";
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env.emplace_back("PC_COM1", "tcp:127.0.0.1:" + std::to_string(host.port()));
    opt.env.emplace_back("PC_MONITOR", "unix:" + mon);
    std::string reply;
    opt.during = [&](pid_t) {
        if (!host.accept()) return;
        MonitorClient m(mon);
        host.send("KQZ"); // part of a handshake, then nothing
        // Esc goes in while the handshake is incomplete, so the run has to end through the key,
        // with code 2 and the failure message.
        reply = m.request("key Esc");
        m.request("wait exit 10000");
    };
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "Handshaking attempt failed!\n");
}

// A loopback port nobody listens on (for now).
uint16_t free_port() {
    // The probe lives only until the return, so the caller gets a port number with no listener
    // behind it. The reconnect test relies on this for its refused first try.
    TcpPeer probe;
    return probe.port();
}

// With ,reconnect the terminal started before its host waits for it instead of finding no
// carrier: the host comes up a second later and gets its handshake answered.
TEST(VistrelLine, ReconnectWaitsForAHostThatComesUpLater) {
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n9600\n1\n"); // with the carrier check
    const uint16_t port = free_port();
    ASSERT_NE(port, 0);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const std::string log = dir.path() + "/pc.log";
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env.emplace_back("PC_COM1", "tcp:" + where + ",reconnect");
    opt.env.emplace_back("PC_LOG", log);
    std::string told, first, second;
    opt.during = [&](pid_t pid) {
        // Waiting for the log line proves that a try was made before the host exists. Without that
        // line the program is ended here, as its wait has no end of its own.
        told = wait_in_file(log, "waiting for " + where);
        if (told.empty()) {
            kill(pid, SIGTERM);
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The host must take the very port already given in PC_COM1. Port 0 means it could not,
        // and the program is then stopped rather than left waiting.
        TcpPeer host(port);
        if (host.port() == 0 || !host.accept()) {
            kill(pid, SIGTERM);
            return;
        }
        host.send(kHandshake);
        first = host.receive(7);
        host.send("\xFF"); // the host ends the link
        // Read before the callback returns, because the host, and its connection with it, goes
        // away there.
        second = host.receive(7);
    };
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(told.find("pc: COM1: waiting for " + where + " (try 1: Connection refused)"),
              std::string::npos)
        << told;
    EXPECT_EQ(first, "KQZCONT");
    EXPECT_EQ(second, "KQZCONT");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
}

// SIGTERM while the start waits for the host ends the program at once, as a signal does.
TEST(VistrelLine, SigtermEndsTheWaitForTheHost) {
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n9600\n1\n");
    const uint16_t port = free_port();
    const std::string log = dir.path() + "/pc.log";
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env.emplace_back("PC_COM1", "tcp:127.0.0.1:" + std::to_string(port) + ",reconnect");
    opt.env.emplace_back("PC_LOG", log);
    opt.timeout_ms = 15000; // the wait itself has no end
    std::string told;
    opt.during = [&](pid_t pid) {
        // The signal must arrive during the wait, not earlier in the start, hence the log line
        // first. It is sent even if the line never came; the check on `told` then reports that.
        told = wait_in_file(log, "Ctrl-C ends the wait");
        kill(pid, SIGTERM);
    };
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_FALSE(told.empty());
    // 128 + 15, the shell's convention for a program ended by SIGTERM.
    EXPECT_EQ(r.code, 143) << r.out << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
