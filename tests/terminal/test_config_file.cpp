// The configuration loader on a real machine: the file is read through DOS from drive C.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fresh_machine.h"
#include "support/named_case.h"
#include "terminal/config_file.h"
#include "uart/uart.h"

using testing_support::TempDir;
using testing_support::test_config;

namespace {

// One file's content and the four values the loader must make of it. The content is a std::string
// because one case holds a zero byte.
struct ConfigCase {
    const char* name;
    std::string file;
    uint16_t base;
    uint16_t irq;
    int16_t baud;
    int16_t rts_cts;
};

NAMED_CASE_PRINTER(ConfigCase, name)

class ConfigLoader : public ::testing::TestWithParam<ConfigCase> {};

// Loading succeeds for every content in the table, even an empty file or junk: a bad value shows
// up as a number, not as an error code.
TEST_P(ConfigLoader, ReadsFourLines) {
    const ConfigCase& c = GetParam();
    TempDir dir;
    dir.write("vistrel.cfg", c.file);
    vpc::Machine m(test_config(dir.path()), vpc::standard_outside());
    dos::comport_info info{};
    info.com_port = 77; // the loader leaves it alone
    // The IRQ goes to a global that outlives each case, so it is first set to a value no case
    // expects.
    dos::g_uart_irq = 0xAAAA;
    ASSERT_EQ(dos::get_tarnel_config(&info), 0);
    EXPECT_EQ(info.com_port_base, c.base);
    EXPECT_EQ(dos::g_uart_irq, c.irq);
    EXPECT_EQ(info.baud, c.baud);
    EXPECT_EQ(info.rts_cts, c.rts_cts);
    EXPECT_EQ(info.com_port, 77);
}

// 264 characters with the line end. What the first read leaves over counts as the second line: it
// is blank, so the IRQ is 0, 4 lands in the baud field, 9600 in the flag, and the final 1 goes
// unused.
const std::string kLong = "2F8" + std::string(260, ' ') + "\n";

// The first line is read as hexadecimal, the other three as decimal. A line without a number gives
// 0 and still uses up its place, so later values do not move up. Results are cut to 16 bits: 38400
// - 65536 = -27136, 70000 - 65536 = 4464, and hexadecimal -10 is -16, or 0xFFF0. The decimal
// 99999999999 first stops at 0x7FFFFFFF, whose low half is 0xFFFF; its negative stops at
// 0x80000000, whose low half is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLoader,
    ::testing::Values(
        ConfigCase{"plain", "2F8\n3\n9600\n0\n", 0x2F8, 3, 9600, 0},
        ConfigCase{"remark after the value", "3F8 the first port\n4\tIRQ\n19200 fast\n1 on\n",
                   0x3F8, 4, 19200, 1},
        ConfigCase{"0x prefix", "0x3F8\n4\n9600\n0\n", 0x3F8, 4, 9600, 0},
        ConfigCase{"lower case", "3f8\n4\n9600\n0\n", 0x3F8, 4, 9600, 0},
        ConfigCase{"trailing h stops the number", "3F8h\n4\n9600\n0\n", 0x3F8, 4, 9600, 0},
        ConfigCase{"leading blanks and tabs", " \t 2E8\n\t3\n  2400\n 0\n", 0x2E8, 3, 2400, 0},
        ConfigCase{"flag 2 is kept whole", "3F8\n4\n9600\n2\n", 0x3F8, 4, 9600, 2},
        ConfigCase{"non-numeric IRQ", "3F8\nfour\n9600\n0\n", 0x3F8, 0, 9600, 0},
        ConfigCase{"lines past the fourth", "3F8\n4\n9600\n1\n5\nanything\n", 0x3F8, 4, 9600, 1},
        ConfigCase{"CR LF line ends", "3F8\r\n4\r\n9600\r\n1\r\n", 0x3F8, 4, 9600, 1},
        ConfigCase{"38400 wraps into the signed field", "3F8\n4\n38400\n0\n", 0x3F8, 4, -27136, 0},
        ConfigCase{"too large: saturates at 32 bits, low 16 kept",
                   "FFFFFFFFFF\n99999999999\n70000\n-99999999999\n", 0xFFFF, 0xFFFF, 4464, 0},
        ConfigCase{"negative hexadecimal", "-10\n-1\n-5\n-1\n", 0xFFF0, 0xFFFF, -5, -1},
        ConfigCase{"lines missing at the end", "3F8\n4\n", 0x3F8, 4, 0, 0},
        ConfigCase{"a line with no token", "3F8\n  \t \n9600\n1\n", 0x3F8, 0, 9600, 1},
        ConfigCase{"empty file", "", 0, 0, 0, 0},
        ConfigCase{"a line longer than the buffer reads on", kLong + "4\n9600\n1\n", 0x2F8, 0, 4,
                   9600},
        ConfigCase{"binary junk",
                   std::string("\x00\xFF\x01\x02", 4) + "\n\x80\x81 9\n\xFE" +
                       std::string(600, '\x7F'),
                   0, 0, 0, 0},
        ConfigCase{"no line end at the end", "3F8\n4\n9600\n1", 0x3F8, 4, 9600, 1}),
    testing_support::CaseName());

// Failure to open is the one case here that returns -1.
TEST(ConfigLoaderFile, MissingOrDirectoryCannotBeOpened) {
    TempDir dir;
    vpc::Machine m(test_config(dir.path()), vpc::standard_outside());
    dos::comport_info info{};
    // A marker value, so that a loader clearing the field before it fails would be noticed.
    info.com_port_base = 0x1234;
    EXPECT_EQ(dos::get_tarnel_config(&info), -1);
    EXPECT_EQ(info.com_port_base, 0x1234); // nothing is changed
    // Made while the machine is already running: the name now exists, but as a directory it must
    // fail the same way.
    std::filesystem::create_directory(dir.path() + "/vistrel.cfg");
    EXPECT_EQ(dos::get_tarnel_config(&info), -1);
}

// The table's cases write the name in lower case, this one in capitals. DOS ignores case in names,
// while a Linux file system usually does not.
TEST(ConfigLoaderFile, NameIsFoundWhateverItsCase) {
    TempDir dir;
    dir.write("VISTREL.CFG", "2F8\n3\n1200\n0\n");
    vpc::Machine m(test_config(dir.path()), vpc::standard_outside());
    dos::comport_info info{};
    ASSERT_EQ(dos::get_tarnel_config(&info), 0);
    EXPECT_EQ(info.com_port_base, 0x2F8);
    EXPECT_EQ(info.baud, 1200);
}

} // namespace
