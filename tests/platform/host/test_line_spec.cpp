// The line setting of PC_COMn: what each good one means, and what a bad one is told.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/board/machine.h"
#include "platform/host/line_backend.h"

using vpc::LineSpec;

namespace {

// Checks how a text line setting becomes a LineSpec, and that the line kinds, their help texts and
// the backend factory agree with that parser. Rows of accepted settings go through parse_line_spec
// and are compared field by field. Rows of refused settings must fail with exactly the message
// beside them. Two plain tests then walk the table of line kinds against the backend, option and
// usage texts, and hand the factory specs altered after parsing.
struct GoodSpec {
    const char* text;
    const char* backend;
    const char* own; // the backend's own part, as it sums itself up; "" when it has none
    // False unless the setting says pace; a paced row still expects the nominal speed.
    bool pace;
    uint32_t speed;
    // Empty when the setting has no log= option.
    const char* log;
    // The model as the parser stores it, in lower case: uart=16550A is expected back as 16550a,
    // which is also the model when no uart= is given.
    const char* uart;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoodSpec. Without it a failing row would be shown as raw bytes instead of its setting.
void PrintTo(const GoodSpec& g, std::ostream* os) {
    *os << '"' << g.text << '"';
}

class GoodSpecs : public ::testing::TestWithParam<GoodSpec> {};

TEST_P(GoodSpecs, Parse) {
    const GoodSpec& g = GetParam();
    LineSpec s;
    std::string err;
    // Stops the row here on a refusal, since the fields compared below would say nothing about the
    // setting.
    ASSERT_TRUE(vpc::parse_line_spec(g.text, s, err)) << err;
    EXPECT_EQ(s.backend, g.backend);
    // A backend without a part of its own leaves own null, and that counts as the empty summary in
    // the table.
    EXPECT_EQ(s.own ? s.own->summary() : "", g.own);
    EXPECT_EQ(s.pace, g.pace);
    EXPECT_EQ(s.speed_bps, g.speed);
    EXPECT_EQ(s.log_file, g.log);
    EXPECT_EQ(s.uart_model, g.uart);
    // The setting is kept whole and as written, options included: none,pace,uart=16550A keeps its
    // capital A here although uart_model does not.
    EXPECT_EQ(s.text, g.text);
}

// The speed expected wherever a row has no speed= option.
constexpr uint32_t kNom = vpc::kNominalBps;
// clang-format off
INSTANTIATE_TEST_SUITE_P(LineSpec, GoodSpecs, ::testing::Values(
    GoodSpec{"none",                        "none",     "",                                false, kNom,   "",      "16550a"},
    GoodSpec{"pty",                         "pty",      "",                                false, kNom,   "",      "16550a"},
    GoodSpec{"scripted,uart=16450",         "scripted", "",                                false, kNom,   "",      "16450"},
    GoodSpec{"tcp:localhost:2323",          "tcp",      "host localhost, port 2323",       false, kNom,   "",      "16550a"},
    GoodSpec{"tcp:[::1]:23,speed=115200",   "tcp",      "host ::1, port 23",               false, 115200, "",      "16550a"},
    GoodSpec{"tcp:localhost:23,reconnect",  "tcp",      "host localhost, port 23, reconnect", false, kNom, "",     "16550a"},
    GoodSpec{"tcp:h:23,reconnect,log=w",    "tcp",      "host h, port 23, reconnect",      false, kNom,   "w",     "16550a"},
    GoodSpec{"listen:2323",                 "listen",   "host 127.0.0.1, port 2323",       false, kNom,   "",      "16550a"},
    GoodSpec{"listen:0.0.0.0:0,pace",       "listen",   "host 0.0.0.0, port 0",            true,  kNom,   "",      "16550a"},
    GoodSpec{"/dev/ttyUSB0,log=w.txt,uart=8250", "tty", "device /dev/ttyUSB0",             false, kNom,   "w.txt", "8250"},
    GoodSpec{"none,pace,uart=16550A",       "none",     "",                                true,  kNom,   "",      "16550a"},
    GoodSpec{"exec:/bin/echo a \t b",       "exec",     R"(argv "/bin/echo" "a" "b")",     false, kNom,   "",      "16550a"},
    // A command keeps its commas; trailing options are still options.
    GoodSpec{"exec:/bin/echo a,b",          "exec",     R"(argv "/bin/echo" "a,b")",       false, kNom,   "",      "16550a"},
    GoodSpec{"exec:/bin/echo a,b,pace,uart=16550", "exec", R"(argv "/bin/echo" "a,b")",    true,  kNom,   "",      "16550"},
    // No shell: quotes and dollars are the command's own characters.
    GoodSpec{"exec:/bin/echo 'x y' $HOME",  "exec",     R"(argv "/bin/echo" "'x" "y'" "$HOME")", false, kNom, "",   "16550a"}));
// clang-format on

struct BadSpec {
    const char* text;
    // The whole message, compared character for character, so a change of wording in the parser
    // has to be repeated here.
    const char* error;
};
void PrintTo(const BadSpec& b, std::ostream* os) {
    *os << '"' << b.text << '"';
}

class BadSpecs : public ::testing::TestWithParam<BadSpec> {};

TEST_P(BadSpecs, Refused) {
    LineSpec s;
    std::string err;
    // Not an ASSERT, so the message is still compared when a bad setting is wrongly accepted. The
    // contents of s after a refusal are not checked.
    EXPECT_FALSE(vpc::parse_line_spec(GetParam().text, s, err));
    EXPECT_EQ(err, GetParam().error);
}

// Macros and not constants, because the rows rely on the compiler joining adjacent string literals
// into one message.
#define BACKENDS                                                                                   \
    "use tcp:HOST:PORT, listen:[HOST:]PORT, exec:COMMAND ARGS, pty, /dev/DEVICE, replay:FILE or "  \
    "none"
#define OPTIONS                                                                                    \
    "use pace, speed=BPS, log=FILE, uart=16550a|16550|16450|8250, (tcp:) reconnect or (replay:) "  \
    "fast"
// Shared by the rows whose value is not a number, is missing or is out of range. In
// exec:/bin/cat,speed=1,speed=2 the first value is already below 50, so the message names speed=1
// and not the repetition; log=a,log=b has acceptable values and is refused as given twice.
#define SPEED "give the nominal speed in bit/s, from 50 to 100000000"
// clang-format off
INSTANTIATE_TEST_SUITE_P(LineSpec, BadSpecs, ::testing::Values(
    BadSpec{"",                     "empty line setting: " BACKENDS},
    BadSpec{"serial",               "unknown line backend 'serial': " BACKENDS},
    BadSpec{"TCP:localhost:23",     "unknown line backend 'TCP:localhost:23': " BACKENDS},
    BadSpec{"tcp:localhost",        "tcp: needs HOST:PORT, as in tcp:localhost:2323"},
    BadSpec{"tcp::23",              "tcp: needs HOST:PORT, as in tcp:localhost:2323"},
    BadSpec{"tcp:localhost:0",      "tcp: port '0' is not a number from 1 to 65535"},
    BadSpec{"tcp:localhost:telnet", "tcp: port 'telnet' is not a number from 1 to 65535"},
    BadSpec{"tcp:::1:23",           "tcp: an IPv6 address goes in brackets, as in tcp:[::1]:2323"},
    BadSpec{"tcp:[::1]23",          "tcp: an IPv6 address goes in brackets before the port, as in tcp:[::1]:2323"},
    BadSpec{"listen:70000",         "listen: port '70000' is not a number from 0 to 65535"},
    BadSpec{"listen:-1",            "listen: port '-1' is not a number from 0 to 65535"},
    BadSpec{"listen:",              "listen: needs a port, as in listen:2323 or listen:0.0.0.0:2323"},
    BadSpec{"exec:  ",              "exec: needs a command, as in exec:/usr/local/bin/host-program --serial"},
    BadSpec{"exec:,pace",           "exec: needs a command, as in exec:/usr/local/bin/host-program --serial"},
    BadSpec{"pty:/dev/pts/3",       "pty takes nothing after it: write just pty"},
    BadSpec{"none:x",               "none takes nothing after it: write just none"},
    BadSpec{"/dev/",                "a device needs its name after /dev/, as in /dev/ttyS0 or /dev/ttyUSB0"},
    BadSpec{"none,quick",           "unknown option 'quick': " OPTIONS},
    BadSpec{"none,fast",            "fast is for replay:FILE only (replay: the recorded host's bytes without their pauses)"},
    BadSpec{"none,,pace",           "empty option between commas: " OPTIONS},
    BadSpec{"none,speed=9k6",       "speed=9k6: " SPEED},
    BadSpec{"none,speed=0",         "speed=0: " SPEED},
    BadSpec{"none,speed=",          "speed=: " SPEED},
    BadSpec{"none,uart=16551",      "uart=16551: use uart=16550a, 16550, 16450 or 8250"},
    BadSpec{"none,log=",            "log= needs a file name, as in log=wire.txt"},
    BadSpec{"none,pace,pace",       "pace is given twice"},
    BadSpec{"tcp:h:1,reconnect,reconnect", "reconnect is given twice"},
    BadSpec{"listen:23,reconnect",  "reconnect is for tcp:HOST:PORT only (listen: takes the next peer by itself)"},
    BadSpec{"exec:/bin/cat,speed=1,speed=2", "speed=1: " SPEED},
    BadSpec{"exec:/bin/cat,log=a,log=b",     "log= is given twice"},
    BadSpec{"none,pace,speed=9600", "pace and speed= exclude each other: a paced line runs at the rate the UART is programmed for, speed= sets the rate of a line that is not paced"},
    BadSpec{"/dev/ttyS0,pace",      "pace does not apply to a real device: it runs at the rate the UART is programmed for"},
    BadSpec{"/dev/ttyS0,speed=9600", "speed= does not apply to a real device: it runs at the rate the UART is programmed for"}));
// clang-format on

} // namespace

namespace {

// Every backend in the table is named wherever the lines are listed, its example is a setting
// that parses to it, and the tests' own line is listed nowhere.
TEST(LineKinds, EachListedBackendAppearsEverywhere) {
    const std::string backends = vpc::line_backends_list();
    const std::string options = vpc::line_options_list();
    const std::string usage = vpc::line_usage_text(0);
    int listed = 0;
    for (const vpc::LineKind& k : vpc::line_kinds()) {
        // Compares addresses, so the lookup must return the entry in the very table walked here,
        // not a copy. Two kinds of the same name would fail too, as the lookup can return only one
        // of them.
        ASSERT_EQ(vpc::find_line_kind(k.name), &k);
        // An unlisted kind must be missing from both texts, and its options and example are not
        // looked at. Its synopsis may not be empty: an empty string is found at position 0 and
        // would count as listed.
        if (!k.listed) {
            EXPECT_EQ(backends.find(k.synopsis), std::string::npos) << k.name;
            EXPECT_EQ(usage.find("PC_COM1=" + k.name), std::string::npos) << k.name;
            continue;
        }
        ++listed;
        EXPECT_NE(backends.find(k.synopsis), std::string::npos) << k.name;
        // The space after the example makes the match cover the whole example, not just the start
        // of a longer one.
        EXPECT_NE(usage.find("PC_COM1=" + k.example + " "), std::string::npos) << k.name;
        for (const vpc::LineOption& o : k.options) {
            // For kind tcp and usage reconnect this looks for "(tcp:) reconnect"; the usage text
            // has a comma before the option, "(tcp:) ,reconnect".
            EXPECT_NE(options.find("(" + k.name + ":) " + o.usage), std::string::npos) << o.name;
            EXPECT_NE(usage.find("(" + k.name + ":) ," + o.usage), std::string::npos) << o.name;
        }
        std::string example = k.example;
        // An example may stand in single quotes for typing in a shell, but the parser expects the
        // bare setting. 'exec:a b' has 10 characters with its quotes, so substr(1, 8) leaves
        // exec:a b. The example must not be empty, as front() needs a character.
        if (example.front() == '\'') example = example.substr(1, example.size() - 2);
        LineSpec s;
        std::string err;
        EXPECT_TRUE(vpc::parse_line_spec(example, s, err)) << example << ": " << err;
        EXPECT_EQ(s.backend, k.name) << example;
    }
    // The seven forms named in BACKENDS. A new listed backend changes this number and that macro;
    // the count also keeps an empty table from passing unnoticed.
    EXPECT_EQ(listed, 7);
    // The parser still accepts scripted, as its row among the good settings shows; only the lists
    // leave it out.
    EXPECT_FALSE(vpc::find_line_kind("scripted")->listed);
}

// A setting parsed for one backend is not made into another, and a name no backend has is
// refused at the factory too.
TEST(LineKinds, FactoryRefusesWhatNoBackendTakes) {
    vpc::VirtualClock clock;
    vpc::Log log;
    // The name given here becomes the prefix of the factory's message checked at the end.
    const vpc::LineContext ctx{"COM1", log, clock, {}};
    LineSpec s;
    std::string err;
    ASSERT_TRUE(vpc::parse_line_spec("listen:2323", s, err)) << err;
    // Only the name changes: the backend's own part still comes from parsing listen:2323, so name
    // and part no longer match.
    s.backend = "exec";
    EXPECT_THROW(vpc::make_line_backend(s, ctx), vpc::BootError);
    s.backend = "serial";
    // Caught by hand because the text matters here, not just the exception type.
    try {
        vpc::make_line_backend(s, ctx);
        // Reached only when nothing was thrown; without it the test would pass in that case.
        ADD_FAILURE() << "no error";
    } catch (const vpc::BootError& e) {
        // Made a std::string so that the characters are compared and not two pointers. Unlike the
        // parser's message, this one names the port and does not list the backends.
        EXPECT_EQ(std::string(e.what()), "COM1: unknown line backend 'serial'");
    }
}

} // namespace
