// The terminal's start-up exits, from a shell: the real binary, headless.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "peer.h"
#include "program_runner.h"
#include "support/named_case.h"

using e2e::Folder;
using e2e::run_program;
using e2e::RunOptions;

namespace {

struct StartCase {
    const char* name;
    const char* video; // PC_VIDEO, or nullptr
    bool config;
    int code;
    const char* out; // standard output, exactly
};

NAMED_CASE_PRINTER(StartCase, name)

class VistrelStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(VistrelStart, ExitsWithCodeAndMessage) {
    const StartCase& c = GetParam();
    Folder dir;
    if (c.config) dir.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    RunOptions opt;
    opt.cwd = dir.path();
    if (c.video) opt.env.emplace_back("PC_VIDEO", c.video);
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, VistrelStart,
    ::testing::Values(StartCase{"no_config", nullptr, false, 1, "Error: No config file found.\n"},
                      StartCase{"no_config_before_vga", "ega", false, 1,
                                "Error: No config file found.\n"},
                      StartCase{"ega", "ega", true, 2, "Error: No VGA card found!\n"},
                      StartCase{"cga", "cga", true, 2, "Error: No VGA card found!\n"},
                      StartCase{"mda", "mda", true, 2, "Error: No VGA card found!\n"}),
    testing_support::CaseName());

// VGA and MCGA pass the check; the terminal goes on to the port, which has nothing attached
// (PC_COM1=none: the UART answers at once), and ends finding no carrier.
class VistrelVgaPasses : public ::testing::TestWithParam<const char*> {};

TEST_P(VistrelVgaPasses, GoesOnToThePort) {
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env.emplace_back("PC_VIDEO", GetParam());
    opt.env.emplace_back("PC_COM1", "none");
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 10) << r.out << r.err;
    EXPECT_EQ(r.out, "No Carrier, quitting!\n");
}

INSTANTIATE_TEST_SUITE_P(Adapters, VistrelVgaPasses, ::testing::Values("vga", "mcga"));

TEST(VistrelStartFile, DirectoryNamedLikeTheConfigCannotBeOpened) {
    Folder dir;
    ASSERT_EQ(mkdir((dir.path() + "/vistrel.cfg").c_str(), 0755), 0);
    RunOptions opt;
    opt.cwd = dir.path();
    const auto r = run_program(VISTREL_BIN, opt);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Error: No config file found.\n");
}

// A PC_LOG that is a FIFO nobody reads does not hold the start: the log goes to standard error
// and says why.
TEST(VistrelStartFile, LogFileThatWouldBlockIsRefusedAtOnce) {
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    const std::string fifo = dir.path() + "/log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env.emplace_back("PC_LOG", fifo);
    opt.env.emplace_back("PC_COM1", "none"); // past the start at once: no carrier
    opt.timeout_ms = 20000;
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out) << "the start waited for a reader of the log";
    EXPECT_EQ(r.code, 10) << r.err;
    EXPECT_NE(r.err.find("pc: cannot open PC_LOG file " + fifo), std::string::npos) << r.err;
}

TEST(VistrelStartFile, DriveCSettingIsWhereTheFileIsLookedFor) {
    Folder run, drive;
    drive.write("VISTREL.CFG", "3F8\n4\n9600\n0\n");
    RunOptions opt;
    opt.cwd = run.path();
    opt.env.emplace_back("PC_DRIVE_C", drive.path());
    opt.env.emplace_back("PC_VIDEO", "cga");
    const auto r = run_program(VISTREL_BIN, opt);
    EXPECT_EQ(r.code, 2) << "the file was found on drive C, then the adapter refused";
}

// A termination signal takes the program's own way out: the host terminal is restored and the
// screen written out, with the exit code of the signal.
TEST(VistrelSignals, TermDuringAWaitEndsThroughTheMachine) {
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    RunOptions opt;
    opt.cwd = dir.path();
    opt.during = [](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700)); // inside the 3-4 s probe
        kill(pid, SIGTERM);
    };
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 128 + SIGTERM);
    EXPECT_LT(r.seconds, 3.0);
}

} // namespace

namespace {

// The monitor against the running program: while the terminal waits for a host that says
// nothing the screen is the cleared text screen, a screendump can be taken, and `wait exit`
// gives the code once Esc has ended the wait.
TEST(VistrelMonitor, ScreenAndExitOfARunningProgram) {
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    e2e::TcpPeer host; // accepts, and sends nothing
    ASSERT_NE(host.port(), 0);
    const std::string mon = dir.path() + "/mon.sock";
    const std::string png = dir.path() + "/shot.png";
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env.emplace_back("PC_COM1", "tcp:127.0.0.1:" + std::to_string(host.port()));
    opt.env.emplace_back("PC_MONITOR", "unix:" + mon);
    std::string screen, cell, dump, bad, exited;
    opt.during = [&](pid_t) {
        if (!host.accept()) return;
        e2e::MonitorClient m(mon);
        screen = m.request("screen");
        cell = m.request("cell 0 0");
        dump = m.request("screendump \"" + png + "\"");
        bad = m.request("frobnicate");
        m.request("key Esc");
        exited = m.request("wait exit 10000");
    };
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_NE(screen.find("\"mode\":3"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\"cols\":80"), std::string::npos) << screen;
    EXPECT_NE(cell.find("\"attr\":7"), std::string::npos) << cell;
    EXPECT_NE(dump.find("\"ok\":true"), std::string::npos) << dump;
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_NE(bad.find("\"ok\":false"), std::string::npos) << bad;
    EXPECT_NE(exited.find("\"code\":2"), std::string::npos) << exited;
}

} // namespace

namespace {

// --help and --version are answered before any machine starts: a setting the machine would
// refuse (PC_DISPLAY) makes no difference, and no monitor socket is made. Any other argument
// is refused before the machine starts, pointing at --help.
struct UsageCase {
    const char* name;
    const char* arg;
    int code;
    const char* out_has; // in standard output, or in standard error for a refused argument
};
NAMED_CASE_PRINTER(UsageCase, name)

class VistrelUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(VistrelUsage, AnsweredBeforeTheMachine) {
    const UsageCase& c = GetParam();
    Folder dir;
    RunOptions opt;
    opt.cwd = dir.path();
    opt.args = {c.arg};
    const std::string mon = dir.path() + "/mon.sock";
    opt.env.emplace_back("PC_MONITOR", "unix:" + mon);
    opt.env.emplace_back("PC_DISPLAY", "hologram");
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string& said = c.code == 0 ? r.out : r.err;
    EXPECT_NE(said.find(c.out_has), std::string::npos) << r.out << r.err;
    EXPECT_EQ(c.code == 0 ? r.err : r.out, "");
    EXPECT_FALSE(std::filesystem::exists(mon));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, VistrelUsage,
    ::testing::Values(
        UsageCase{"help", "--help", 0, "Usage: vistrel [--help | --version]"},
        UsageCase{"help_lists_the_lines", "--help", 0, "PC_COM1=listen:7000"},
        UsageCase{"help_first_run_from_the_build", "--help", 0,
                  "PC_COM1='exec:" VISTREL_HOST_BIN " --demo' " VISTREL_BIN "\n"},
        UsageCase{"help_exit_codes", "--help", 0, "10 no carrier"},
        UsageCase{"version", "--version", 0, "vistrel " VISTREL_VERSION "\n"},
        UsageCase{"misspelt_option", "--hepl", 2,
                  "vistrel: '--hepl' is not an option: vistrel takes no arguments, only --help "
                  "and --version"},
        UsageCase{"word", "foo", 2, "vistrel --help lists them"}),
    testing_support::CaseName());

} // namespace

namespace {

// What the machine's log says after the program's own message, where a setting is missing or
// wrong: the PC_COMn to set, with examples; the folder the configuration file was looked for
// in; a variable that is no setting; a drive C: folder that does not exist.
struct HintCase {
    const char* name;
    bool config;
    std::vector<std::pair<std::string, std::string>> env;
    int code;
    std::vector<std::string> err_has;
};

NAMED_CASE_PRINTER(HintCase, name)

class VistrelHints : public ::testing::TestWithParam<HintCase> {};

TEST_P(VistrelHints, LogSaysWhatToSet) {
    const HintCase& c = GetParam();
    Folder dir, drive; // <drive> in a case stands for a second, empty folder, <cwd> for dir
    if (c.config) dir.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    RunOptions opt;
    opt.cwd = dir.path();
    const std::string drive_path = std::filesystem::canonical(drive.path()).string();
    for (auto [k, v] : c.env)
        opt.env.emplace_back(k, v == "<drive>" ? drive_path : v);
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::string err = r.err;
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    for (std::string want : c.err_has) {
        for (size_t at; (at = want.find("<cwd>")) != std::string::npos;)
            want.replace(at, 5, folder);
        for (size_t at; (at = want.find("<drive>")) != std::string::npos;)
            want.replace(at, 7, drive_path);
        EXPECT_NE(err.find(want), std::string::npos) << want << "\nin:\n" << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hints, VistrelHints,
    ::testing::Values(
        HintCase{"no_uart",
                 true,
                 {},
                 3,
                 {"Init_UART: port 1-no UART at 03F8h on IRQ 4\n",
                  "pc: the program looked for a UART at 03F8h (COM1), where none is attached: set "
                  "PC_COM1 to a line, for example PC_COM1=listen:7000",
                  "or PC_COM1=pty (a pseudo-terminal to open)"}},
        HintCase{"no_config",
                 false,
                 {},
                 1,
                 {"pc: DOS found no vistrel.cfg in <cwd> (drive C: is the current directory, "
                  "PC_DRIVE_C being unset): put the file there, or set PC_DRIVE_C"}},
        HintCase{"no_config_on_drive_c",
                 false,
                 {{"PC_DRIVE_C", "<drive>"}},
                 1,
                 {"pc: DOS found no vistrel.cfg in <drive> (drive C: is PC_DRIVE_C=<drive>)"}},
        HintCase{"unknown_setting",
                 false,
                 {{"PC_COM5", "listen:7000"}},
                 1,
                 {"pc: warning: PC_COM5 is not a setting of the machine and is ignored; the "
                  "settings are PC_DISPLAY, PC_COM1, PC_COM2, PC_COM3, PC_COM4, PC_MONITOR"}},
        HintCase{"drive_c_missing",
                 true,
                 {{"PC_DRIVE_C", "/nonexistent/dos"}},
                 70,
                 {"pc: PC_DRIVE_C=/nonexistent/dos cannot be drive C: (No such file or "
                  "directory): create the folder"}}),
    testing_support::CaseName());

} // namespace
