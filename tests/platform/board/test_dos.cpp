// DOS services and the C library's console: files through the drive mapping, text mode,
// standard output on the screen, the set-date refusal, terminate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/board/dos.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/host/environment.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"

using testing_support::TempDir;
using testing_support::test_config;

namespace {

// Uses DOS the way a program would, through INT 21h registers and the C library calls, and checks
// what comes back in registers, on the text screen, in the host folder and among the machine's
// events. The fixture gives its tests a temporary folder as drive C and a machine of their own.
// The dos:: calls take no machine as argument, so one has to exist while they run. Keys are queued
// before the call that reads them, and a program's end arrives as a thrown vpc::Terminated. Tests
// that need other settings, or a new board for each case, build the machine themselves.
class DosTest : public ::testing::Test {
protected:
    // Trailing spaces are cut, so a row compares equal to just the text printed on it, and a blank
    // row gives an empty string.
    std::string row(unsigned r) {
        std::string s = m.video->line_utf8(r);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    // Declared before the machine because the machine's initializer asks for its path. Members are
    // destroyed in reverse order, so the folder also outlives the machine.
    TempDir dir;
    vpc::Machine m{test_config(dir.path())};
};

TEST_F(DosTest, PathsMapToDriveCIgnoringCase) {
    std::filesystem::create_directories(dir.path() + "/Sub/Deep");
    dir.write("Sub/Deep/File.TXT", "x");
    // Parts that exist take the host's spelling, and a part that does not, such as NEWDIR, keeps
    // the case given. A ".." at the root goes nowhere, so ..\..\etc\passwd ends up as etc/passwd
    // inside the drive's folder. A drive other than C gives an empty string.
    struct Case {
        const char* dos;
        std::string host;
    } cases[] = {
        {"C:\\SUB\\DEEP\\FILE.TXT", dir.path() + "/Sub/Deep/File.TXT"},
        {"sub\\deep\\file.txt", dir.path() + "/Sub/Deep/File.TXT"},
        {"c:/sub/../sub/deep/file.txt", dir.path() + "/Sub/Deep/File.TXT"},
        {"C:\\..\\..\\etc\\passwd", dir.path() + "/etc/passwd"},
        {"C:\\NEWDIR", dir.path() + "/NEWDIR"},
        {"D:\\FILE", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.dos->host_path(c.dos), c.host) << c.dos;
}

TEST_F(DosTest, TextModeReadingTurnsCrLfIntoLf) {
    // A CR without an LF stays in its line, so "two\rthree" is one line. The 1Ah byte ends the
    // file in text mode: "four" comes without a line end and "ignored" is not read.
    dir.write("t.txt", "one\r\ntwo\rthree\r\nfour\x1Aignored");
    dos::FILE* f = dos::fopen("T.TXT", "r");
    ASSERT_NE(f, nullptr);
    char buf[64];
    std::vector<std::string> lines;
    while (dos::fgets(buf, sizeof buf, f))
        lines.emplace_back(buf);
    dos::fclose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\rthree\n", "four"}));
}

TEST_F(DosTest, OpenFailsOnMissingFilesAndDirectories) {
    std::filesystem::create_directory(dir.path() + "/adir");
    EXPECT_EQ(dos::fopen("missing.txt", "r"), nullptr);
    EXPECT_EQ(dos::fopen("adir", "r"), nullptr);
    dos::REGS r{};
    dos::SREGS s{};
    // Function 3Dh with AL = 0 opens for reading. The name goes in as a host pointer in ds_ptr,
    // and a failure sets the carry flag with the error number in AX.
    r.x.ax = 0x3D00;
    s.ds_ptr = const_cast<char*>("adir");
    dos::int86x(0x21, &r, &r, &s);
    EXPECT_TRUE(r.x.cflag);
    EXPECT_EQ(r.x.ax, 5) << "access denied, as DOS answers for a directory";
}

// Only regular files open, and never by waiting: a FIFO nobody writes to and a link to an
// endless device are refused like a directory.
TEST_F(DosTest, OpenRefusesWhatIsNoRegularFile) {
    // Both set-up calls are asserted, because fopen also gives a null pointer for a missing file
    // and the check below would then prove nothing.
    ASSERT_EQ(mkfifo((dir.path() + "/fifo.cfg").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir.path() + "/zero.cfg").c_str()), 0);
    for (const char* name : {"FIFO.CFG", "ZERO.CFG"}) {
        EXPECT_EQ(dos::fopen(name, "r"), nullptr) << name;
        dos::REGS r{};
        dos::SREGS s{};
        r.x.ax = 0x3D00;
        s.ds_ptr = const_cast<char*>(name);
        dos::int86x(0x21, &r, &r, &s);
        EXPECT_TRUE(r.x.cflag) << name;
        EXPECT_EQ(r.x.ax, 5) << name;
    }
}

TEST_F(DosTest, StandardOutputIsTheConsoleInTextMode) {
    // The line feed also returns to column 0. The tab after "cd" goes from column 2 to column 8,
    // which is six blanks. The escape byte is drawn as an arrow, so "[0m" stays plain text and
    // sets no colour.
    dos::printf("ab\ncd\tX\x01\x1b[0m");
    EXPECT_EQ(row(0), "ab");
    EXPECT_EQ(row(1), "cd      X\u263A\u2190[0m")
        << "tab to column 8; control codes show as glyphs";
    EXPECT_EQ(m.video->cursor_row(), 1u);
    // The bell draws nothing to look for on the screen; it is seen as a Beep among the machine's
    // events.
    dos::printf("\a");
    auto ev = m.take_events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().kind, vpc::MachineEvent::Beep);
}

TEST_F(DosTest, TeletypeKeepsTheCellAttribute) {
    dos::textcolor(14);
    dos::textbackground(1);
    dos::cprintf("Hi");
    // Background 1 in the high four bits and colour 14 in the low four give 1Eh.
    EXPECT_EQ(m.video->cell_attr(0, 0), 0x1E);
    // gotoxy counts from 1 and the cell functions from 0, so this goes back to the H and the Z
    // replaces it.
    dos::gotoxy(1, 1);
    dos::printf("Z");
    EXPECT_EQ(m.video->cell_char(0, 0), 'Z');
    EXPECT_EQ(m.video->cell_attr(0, 0), 0x1E) << "standard output keeps the attribute it lands on";
    dos::clrscr();
    EXPECT_EQ(m.video->cell_char(1, 0), ' ');
    EXPECT_EQ(m.video->cell_attr(1, 0), 0x07) << "cleared with the start-up attribute";
}

// The set-date call with the date DESQview's presence probe uses; AL on return.
uint8_t probe_date() {
    dos::REGS r{};
    // Function 2Bh takes the year in CX, the month in DH and the day in DL. Here that is year
    // 17477, month 83, day 81, which is no date, so plain DOS answers FFh.
    r.x.ax = 0x2B01;
    r.x.cx = 0x4445;
    r.x.dx = 0x5351;
    dos::int86(0x21, &r, &r);
    return r.h.al;
}

TEST_F(DosTest, SetDateIsRefused) {
    EXPECT_EQ(probe_date(), 0xFF);
}

TEST_F(DosTest, TerminateCarriesTheCode) {
    // dos::exit must not return: the only way past FAIL at the end is the return in the handler.
    try {
        dos::exit(3);
    } catch (const vpc::Terminated& t) {
        EXPECT_EQ(t.code, 3);
        return;
    }
    FAIL();
}

TEST(DosDesqview, ProbeDateIsAnswered) {
    TempDir dir;
    auto cfg = test_config(dir.path());
    // Set before the machine is built, since the constructor is what takes the configuration.
    cfg.desqview = true;
    vpc::Machine m(cfg, vpc::standard_outside());
    EXPECT_NE(probe_date(), 0xFF);
}

} // namespace

namespace {

// Standard input is read a line at a time through DOS line input, echoed; a short read leaves
// the rest of the line for the next.
TEST(DosStdin, ALineIsReadInPieces) {
    TempDir dir;
    vpc::Machine m(test_config(dir.path()), vpc::standard_outside());
    for (char c : std::string("hello\r"))
        m.keyboard.push(vpc::key_for_char(static_cast<uint8_t>(c)));
    char buf[8] = {};
    dos::REGS r{};
    dos::SREGS s{};
    r.x.ax = 0x3F00;
    r.x.bx = 0;
    // Three of the seven bytes that the line "hello\r\n" comes to, so four are left for the second
    // call.
    r.x.cx = 3;
    s.ds_ptr = buf;
    dos::int86x(0x21, &r, &r, &s);
    EXPECT_EQ(r.x.ax, 3);
    EXPECT_EQ(std::string(buf, 3), "hel");
    // The first call put its byte count in AX, so the function number has to be loaded again.
    r.x.ax = 0x3F00;
    r.x.bx = 0;
    r.x.cx = 8;
    dos::int86x(0x21, &r, &r, &s);
    // Enter was one CR in the keyboard queue but reads as CR LF. The call gives the four bytes
    // left, though eight were asked for.
    EXPECT_EQ(std::string(buf, r.x.ax), "lo\r\n");
    EXPECT_EQ(m.video->line_utf8(0).substr(0, 5), "hello") << "echoed as typed";
}

} // namespace

namespace {

// DOS line input as cgets calls it: what is typed, what the buffer holds, what the screen
// shows, and how often it beeped. \xFF stands for the Left arrow.
TEST(DosLineInput, EchoesAndEditsAsDosDoes) {
    struct Case {
        const char* typed;
        uint8_t room;       // s[0]: characters plus the CR
        unsigned start_col; // where the cursor stands when the input begins
        std::string text;   // as stored
        std::vector<std::string> rows;
        size_t beeps;
    } cases[] = {
        {"abc\r", 10, 0, "abc", {"abc"}, 0},
        {"ab\bc\r", 10, 0, "ac", {"ac"}, 0},
        {"ab\x7F"
         "c\r",
         10,
         0,
         "ac",
         {"ac"},
         0},
        {"ab\xFF"
         "c\r",
         10,
         0,
         "ac",
         {"ac"},
         0},
        {"\b\ba\r", 10, 0, "a", {"a"}, 0},
        {"a\x01"
         "b\r",
         10,
         0,
         "a\x01"
         "b",
         {"a^Ab"},
         0},
        {"a\x01\b\r", 10, 0, "a", {"a"}, 0},
        {"a\tb\r", 10, 0, "a\tb", {"a       b"}, 0},
        {"a\t\bb\r", 10, 0, "ab", {"ab"}, 0},
        {"abcdef\r", 4, 0, "abc", {"abc"}, 3},
        {"ab\x1B"
         "cd\r",
         10,
         0,
         "cd",
         {"ab\\", "cd"},
         0},
        {"ab\x1B"
         "cd\r",
         10,
         3,
         "cd",
         {"   ab\\", "   cd"},
         0},
        {"\r", 10, 0, "", {}, 0},
    };
    // With room for 4, "abc" and the CR fill the buffer, so d, e and f are each refused with a
    // beep. Ctrl-A is stored as one byte but drawn as ^A, and one backspace takes both cells away;
    // a tab's blanks go the same way. Esc draws a backslash, drops what was typed and starts again
    // on the next row at the starting column.
    for (const auto& c : cases) {
        TempDir dir;
        vpc::Machine m(test_config(dir.path()));
        for (const char* p = c.typed; *p; ++p) {
            // char may be signed, so without the cast FFh could be negative and never match the
            // arrow's marker.
            const auto ch = static_cast<uint8_t>(*p);
            m.keyboard.push(ch == 0xFF ? vpc::KeyCode{0x4B00} : vpc::key_for_char(ch));
        }
        dos::gotoxy(static_cast<int>(c.start_col) + 1, 1);
        char s[260] = {};
        // The caller puts the room in s[0]. cgets puts the length in s[1] and the text from s + 2
        // on, which is also the pointer it returns.
        s[0] = static_cast<char>(c.room);
        const char* got = dos::cgets(s);
        EXPECT_EQ(got, s + 2);
        EXPECT_EQ(std::string(got), c.text) << c.typed;
        EXPECT_EQ(static_cast<uint8_t>(s[1]), c.text.size()) << c.typed;
        // Only rows that hold something are kept, but their leading blanks stay, so the Esc case
        // that starts at column 3 also checks where the new row begins.
        std::vector<std::string> rows;
        for (unsigned r = 0; r < 25; ++r) {
            std::string line = m.video->line_utf8(r);
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            if (!line.empty()) rows.push_back(line);
        }
        EXPECT_EQ(rows, c.rows) << c.typed;
        size_t beeps = 0;
        for (const auto& e : m.take_events())
            beeps += e.kind == vpc::MachineEvent::Beep;
        EXPECT_EQ(beeps, c.beeps) << c.typed;
    }
}

TEST(DosLineInput, CtrlCEndsTheProgram) {
    TempDir dir;
    vpc::Machine m(test_config(dir.path()));
    for (const char ch : std::string("ab\x03"))
        m.keyboard.push(vpc::key_for_char(static_cast<uint8_t>(ch)));
    // Room for nine characters and the CR; with the two leading bytes that makes 12.
    char s[12] = {10};
    try {
        dos::cgets(s);
        FAIL() << "Ctrl-C was not acted on";
    } catch (const vpc::Terminated& t) {
        EXPECT_EQ(t.code, 130);
    }
}

TEST(DosConsole, InputWithoutEchoShowsNothing) {
    TempDir dir;
    vpc::Machine m(test_config(dir.path()));
    m.keyboard.push(vpc::key_for_char('x'));
    dos::REGS r{};
    // Function 0Bh tells whether a key waits, FFh or 00h, and must leave it in the queue for 07h
    // to read. The second 0Bh shows that 07h did take it.
    r.h.ah = 0x0B;
    dos::int86(0x21, &r, &r);
    EXPECT_EQ(r.h.al, 0xFF);
    r.h.ah = 0x07;
    dos::int86(0x21, &r, &r);
    EXPECT_EQ(r.h.al, 'x');
    EXPECT_EQ(m.video->cell_char(0, 0), ' ');
    EXPECT_EQ(m.video->cursor_col(), 0u);
    r.h.ah = 0x0B;
    dos::int86(0x21, &r, &r);
    EXPECT_EQ(r.h.al, 0x00);
}

// Standard input reads through the same line input, one line a call.
TEST(DosConsole, FgetsOnStandardInput) {
    TempDir dir;
    vpc::Machine m(test_config(dir.path()));
    // Both lines are queued at once, so the first fgets has to stop at the first Enter and leave
    // "next" for the second.
    for (const char ch : std::string(":\\games\rnext\r"))
        m.keyboard.push(vpc::key_for_char(static_cast<uint8_t>(ch)));
    char buf[100];
    ASSERT_NE(dos::fgets(buf, sizeof buf, dos::stdin), nullptr);
    EXPECT_EQ(std::string(buf), ":\\games\n");
    ASSERT_NE(dos::fgets(buf, sizeof buf, dos::stdin), nullptr);
    EXPECT_EQ(std::string(buf), "next\n");
    EXPECT_EQ(m.video->line_utf8(0).substr(0, 7), ":\\games");
    EXPECT_EQ(m.video->line_utf8(1).substr(0, 4), "next");
}

// PC_DESQVIEW and PC_MOUSE as the environment gives them.
TEST(DosEnvironment, DesqviewAndMouseSettings) {
    struct Case {
        const char* desqview; // nullptr: unset
        const char* mouse;
        bool ok, dv, has_mouse;
    } cases[] = {
        {nullptr, nullptr, true, false, true},  {"1", nullptr, true, true, true},
        {"0", "off", true, false, false},       {nullptr, "on", true, false, true},
        {nullptr, "maybe", false, false, true},
    };
    // A null pointer removes the variable, which also clears what the case before has set.
    const auto set = [](const char* name, const char* v) {
        if (v)
            setenv(name, v, 1);
        else
            unsetenv(name);
    };
    for (const auto& c : cases) {
        set("PC_DESQVIEW", c.desqview);
        set("PC_MOUSE", c.mouse);
        vpc::MachineConfig cfg;
        std::string error;
        const bool ok = vpc::config_from_environment(cfg, error);
        EXPECT_EQ(ok, c.ok) << error;
        // After an error the configuration is not looked at, so the last two values of the "maybe"
        // case play no part.
        if (ok) {
            EXPECT_EQ(cfg.desqview, c.dv) << (c.desqview ? c.desqview : "unset");
            EXPECT_EQ(cfg.mouse, c.has_mouse) << (c.mouse ? c.mouse : "unset");
        } else {
            EXPECT_EQ(error, "PC_MOUSE=maybe must be on or off");
        }
    }
    // The environment belongs to the whole process, so the last case's settings must not reach the
    // tests that follow.
    unsetenv("PC_DESQVIEW");
    unsetenv("PC_MOUSE");
}

} // namespace
