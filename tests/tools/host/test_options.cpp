// The host's command line, as a user meets it: the usage and version, and a clear message with
// exit code 2 for what it cannot take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/host_process.h"
#include "support/named_case.h"

namespace {

// Runs the host program once for each row of a table, with that row's arguments, and compares its
// exit code, standard output and standard error with what the row expects. GoogleTest hands each
// row to the one test body through GetParam(), so a new case needs only a new row. The rows share
// no state: each starts a host process of its own.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    // Sought as a substring, so a row pins only the words that matter; an empty text is found in
    // any output and so checks nothing.
    const char* out_has; // standard output
    const char* err_has; // standard error
};
NAMED_CASE_PRINTER(OptionCase, name)

class HostCommandLine : public ::testing::TestWithParam<OptionCase> {};

TEST_P(HostCommandLine, AnswersOrRefuses) {
    const OptionCase& c = GetParam();
    e2e::HostProcess host(c.args);
    // Waiting comes first, so that both texts are searched after the host has ended.
    EXPECT_EQ(host.wait_exit(), c.code) << host.err();
    EXPECT_NE(host.out().find(c.out_has), std::string::npos) << host.out();
    EXPECT_NE(host.err().find(c.err_has), std::string::npos) << host.err();
}

// Most rows that expect code 2 also pass --demo, so that the host has pictures and the refusal
// concerns the option under test, not the missing pictures of the no_pictures row. The bad values
// lie just outside what is allowed or well beyond it: silent:0 where pictures count from 1, port
// 70000 where 65535 is the highest. The nothing_listens row needs port 1 of the local machine to
// be unused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostCommandLine,
    ::testing::Values(
        OptionCase{"help", {"--help"}, 0, "Usage: vistrel-host [OPTION]... [IMAGE|FOLDER]...", ""},
        OptionCase{"help_names_the_faults", {"--help"}, 0, "--fault oversize:N", ""},
        OptionCase{"version", {"--version"}, 0, "vistrel-host " VISTREL_VERSION "\n", ""},
        OptionCase{
            "list", {"--demo", "--list"}, 0, "gradients\ncolour wheel\nfractal\ntest card\n", ""},
        OptionCase{"no_pictures", {}, 2, "", "no pictures: give image files or folders, or --demo"},
        OptionCase{
            "missing_file", {"/nonexistent/cat.jpg"}, 2, "", "cannot find /nonexistent/cat.jpg"},
        OptionCase{"unknown_option", {"--demo", "--colour"}, 2, "", "unknown option --colour"},
        OptionCase{"bad_line",
                   {"--demo", "--line", "udp:1:2"},
                   2,
                   "",
                   "not a line; write stdio, listen:[HOST:]PORT, tcp:HOST:PORT or /dev/ttyXXX"},
        OptionCase{"bad_port", {"--demo", "--line", "listen:70000"}, 2, "", "PORT 0 to 65535"},
        OptionCase{"bad_fault",
                   {"--demo", "--fault", "gremlins:1"},
                   2,
                   "",
                   "the faults are bad-checksum, extra-k, ff, silent and oversize"},
        OptionCase{"fault_needs_picture",
                   {"--demo", "--fault", "silent:0"},
                   2,
                   "",
                   "write silent:N with N the picture, from 1"},
        OptionCase{"baud_without_serial",
                   {"--demo", "--baud", "9600"},
                   2,
                   "",
                   "--baud and --rtscts are for a serial port"},
        OptionCase{"no_such_device",
                   {"--demo", "--line", "/dev/ttyNOPE"},
                   2,
                   "",
                   "cannot open /dev/ttyNOPE (No such file or directory)"},
        OptionCase{"not_a_serial_port",
                   {"--demo", "--line", "/dev/null"},
                   2,
                   "",
                   "/dev/null is not a serial port"},
        OptionCase{"nothing_listens",
                   {"--demo", "--line", "tcp:127.0.0.1:1"},
                   2,
                   "",
                   "start the terminal first, with PC_COM1=listen:1"}),
    testing_support::CaseName());

} // namespace
