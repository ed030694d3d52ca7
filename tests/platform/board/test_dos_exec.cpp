// DOS load and execute on a fresh board, with real host programs as the children: the search
// order, the command tail as arguments (never through a shell), the environment and folder,
// the output on the console while the child runs, the return code and the error numbers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/dos.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"

using testing_support::TempDir;
using testing_support::test_config;

namespace {

// A script that writes each argument on its own line, then its folder and two variables.
constexpr const char* kEchoArgs = "#!/bin/sh\n"
                                  "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                                  "printf 'cwd=%s\\n' \"$(pwd -P)\"\n"
                                  "printf 'drive=%s\\n' \"$PC_DRIVE_C\"\n"
                                  "printf 'probe=%s\\n' \"$EXEC_PROBE\"\n"
                                  "exit 3\n";

// The stream is a temporary, closed at the end of its statement. The file is therefore complete
// and no longer open for writing when it is run; Linux refuses to execute a file that is still
// open for writing. A new file has no execute permission, hence the chmod; a test passes 0644 to
// get a program that may not be run.
void write_program(const std::string& path, const std::string& text, mode_t mode = 0755) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv gave.
        // had_ tells an unset variable from an empty one, so the destructor knows whether to
        // restore or remove it.
        if (const char* v = std::getenv(name)) old_ = v, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// When cf is set, ax is the error number of the load. Otherwise it is the answer of 4Dh: the kind
// of ending in the high byte and the exit code in the low one.
struct ExecResult {
    bool cf;
    uint16_t ax; // the error number, or the return code from 4Dh
};

// 4B00h with the name and a tail, then 4Dh.
ExecResult exec(const char* name, const std::string& tail_text) {
    // A DOS command tail is a length byte, the text, and a CR that the length does not count. 130
    // bytes leave room for 128 characters of text, the most a caller may pass. An empty tail
    // becomes 0 and CR.
    uint8_t tail[130] = {};
    tail[0] = static_cast<uint8_t>(tail_text.size());
    std::memcpy(tail + 1, tail_text.data(), tail_text.size());
    tail[1 + tail_text.size()] = '\r';
    // The 0 in the environment field means that the child gets a copy of its parent's environment.
    dos::EXECBLOCK block{0, dos::data_ptr(tail), {}, {}};
    dos::REGS r{};
    dos::SREGS s{};
    r.x.ax = 0x4B00;
    s.ds_ptr = const_cast<char*>(name);
    s.es_ptr = &block;
    dos::int86x(0x21, &r, &r, &s);
    // Nothing ran, so there is no return code to ask for.
    if (r.x.cflag) return {true, r.x.ax};
    dos::REGS c{};
    c.x.ax = 0x4D00;
    dos::int86(0x21, &c, &c);
    return {false, c.x.ax};
}

// Two folders let a test tell where a program was found: dir is drive C, and elsewhere can be
// reached only through PATH.
class DosExecTest : public ::testing::Test {
protected:
    // The extra folder goes in front of the existing PATH, which stays because the scripts use the
    // host's own commands. bin() may be called here because elsewhere is constructed before
    // path_env.
    DosExecTest()
        : path_env("PATH", bin() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {}
    std::string bin() const { return elsewhere.path(); }
    // The screen's text rows that hold something.
    std::vector<std::string> screen_lines() {
        std::vector<std::string> out;
        std::istringstream in(m.video->text_lines());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // The order matters: path_env needs the path of elsewhere, and the machine is built once PATH
    // is set. On the way out the machine goes first, then PATH is restored, then the folders go.
    TempDir dir, elsewhere;
    ScopedEnv path_env;
    vpc::Machine m{test_config(dir.path())};
};

TEST_F(DosExecTest, TheChildGetsTheTailTheEnvironmentAndTheFolder) {
    std::filesystem::create_directory(dir.path() + "/Work");
    write_program(dir.path() + "/Work/pkunzip.exe", kEchoArgs);
    // The current directory is given in capitals while the host folder is Work, and the program
    // too is asked for in another case than its file has.
    m.dos->cwd = "\\WORK";
    ScopedEnv probe("EXEC_PROBE", "seen");
    const ExecResult r = exec("PKUNZIP.EXE", " vistrel.zip c:\\vistrel\\");
    ASSERT_FALSE(r.cf) << "error " << r.ax;
    EXPECT_EQ(r.ax, 3) << "the exit code, a normal end";
    // The script prints its folder with pwd -P, which resolves symbolic links, so the expected
    // path must be resolved as well.
    const std::string drive = std::filesystem::canonical(dir.path()).string();
    const std::vector<std::string> want = {"[vistrel.zip]", "[c:\\vistrel\\]",
                                           "cwd=" + drive + "/Work", "drive=" + drive,
                                           "probe=seen"};
    EXPECT_EQ(screen_lines(), want);
    EXPECT_EQ(m.video->cursor_row(), 5u) << "each line end a CR LF on the console";
}

// Metacharacters of a shell reach the child as they are and run nothing.
TEST_F(DosExecTest, NoShellStandsBetween) {
    write_program(dir.path() + "/show.exe", kEchoArgs);
    // The tail is split at blanks and tabs and nowhere else. The quotes stay part of their
    // argument, and the backquoted text with a tab in it becomes two arguments.
    const std::string tail = " $(touch;x) ;touch\ty |touch>z `touch\tw` c:\\a&&b\\ \"q*\"";
    const ExecResult r = exec("SHOW.EXE", tail);
    ASSERT_FALSE(r.cf);
    const std::vector<std::string> lines = screen_lines();
    // Eight arguments come first; the folder and the variables that the script prints after them
    // are left out.
    const std::vector<std::string> args(lines.begin(), lines.begin() + 8);
    const std::vector<std::string> want = {"[$(touch;x)]", "[;touch]", "[y]",          "[|touch>z]",
                                           "[`touch]",     "[w`]",     "[c:\\a&&b\\]", "[\"q*\"]"};
    EXPECT_EQ(args, want);
    // Names of files that could appear if a shell had acted on the touch commands or the
    // redirection.
    for (const char* f : {"x", "y", "z", "w", "x)", "b\\"})
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + f)) << f;
}

TEST_F(DosExecTest, FoundAsDosLooksAndRefusedWithItsNumbers) {
    // In the current directory and on PATH under the same name: the current directory wins.
    write_program(dir.path() + "/Both.Exe", "#!/bin/sh\necho here\n");
    write_program(bin() + "/BOTH.EXE", "#!/bin/sh\necho path\n");
    write_program(bin() + "/onpath.exe", "#!/bin/sh\necho path\n");
    // No execute permission: the file is found but refused with error 5, unlike a missing one,
    // which gives 2.
    write_program(dir.path() + "/plain.exe", "#!/bin/sh\necho x\n", 0644);
    // Marked executable, but shell commands with no interpreter line: no shell runs them.
    write_program(dir.path() + "/words.exe", "touch pwned\n");
    std::filesystem::create_directory(dir.path() + "/folder.exe");
    // DOS error 2 is file not found, 3 path not found, 5 access denied and 11 bad format. A folder
    // named like a program counts as not found, and an unknown drive as a bad path.
    struct Case {
        const char* name;
        bool cf;
        uint16_t ax;
        const char* shows; // the first line on the screen
    } cases[] = {
        {"both.exe", false, 0, "here"},     {"ONPATH.EXE", false, 0, "path"},
        {"C:\\BOTH.EXE", false, 0, "here"}, {"missing.exe", true, 2, ""},
        {"folder.exe", true, 2, ""},        {"C:\\NOWHERE\\BOTH.EXE", true, 3, ""},
        {"D:\\BOTH.EXE", true, 3, ""},      {"plain.exe", true, 5, ""},
        {"words.exe", true, 11, ""},
    };
    for (const auto& c : cases) {
        // Cleared so that the first line can only come from this case; a refused program must
        // leave the screen empty.
        dos::clrscr();
        const ExecResult r = exec(c.name, "");
        EXPECT_EQ(r.cf, c.cf) << c.name;
        EXPECT_EQ(r.ax, c.ax) << c.name;
        const auto lines = screen_lines();
        EXPECT_EQ(lines.empty() ? "" : lines[0], c.shows) << c.name;
    }
    // execvp hands a file without an interpreter line to the shell, which would have created this
    // file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pwned"));
}

TEST_F(DosExecTest, StandardErrorShowsAndASignalIsNoNormalEnd) {
    write_program(dir.path() + "/err.exe", "#!/bin/sh\necho out\necho err >&2\nkill -TERM $$\n");
    const ExecResult r = exec("ERR.EXE", "");
    ASSERT_FALSE(r.cf);
    // The high byte is 0 for a normal end and 1 for a break, so a child killed by a signal is not
    // taken for one that exited.
    EXPECT_EQ(r.ax >> 8, 1) << "ended as by a break, not by its exit";
    EXPECT_EQ(screen_lines(), (std::vector<std::string>{"out", "err"}));
    // The return code is given once.
    dos::REGS c{};
    // exec() has already asked for 4Dh once, so this second call finds 0.
    c.x.ax = 0x4D00;
    dos::int86(0x21, &c, &c);
    EXPECT_EQ(c.x.ax, 0);
}

TEST_F(DosExecTest, SpawnBuildsTheTailAndReports) {
    write_program(dir.path() + "/PKUNZIP.EXE", kEchoArgs);
    // The second name is the child's argument 0 and does not go into the tail; the null pointer
    // ends the list. The result 3 is the script's exit code.
    EXPECT_EQ(dos::spawnlp(dos::P_WAIT, "PKUNZIP.EXE", "PKUNZIP.EXE", "vistrel.zip", "", nullptr),
              3);
    const auto lines = screen_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[vistrel.zip]");
    EXPECT_EQ(lines[1].rfind("cwd=", 0), 0u) << "an empty argument adds nothing";
    EXPECT_EQ(dos::spawnlp(dos::P_WAIT, "NOTHERE.EXE", "NOTHERE.EXE", nullptr), -1);
    EXPECT_EQ(dos::_doserrno, 2);
}

TEST_F(DosExecTest, MkdirAndAttributes) {
    dir.write("afile", "x");
    // The order counts: NewDir must exist before "newdir" can clash with it and before Deeper can
    // be made inside it. A path that leads through a file gives 3, like one that does not exist.
    struct Case {
        const char* name;
        int result;
        int error;
    } cases[] = {
        {"C:\\NewDir", 0, 0},     {"newdir", -1, 5},
        {"AFILE", -1, 5},         {"C:\\NO\\SUCH", -1, 3},
        {"afile\\sub", -1, 3},    {"", -1, 3},
        {"D:\\ELSEWHERE", -1, 3}, {"c:\\newdir\\Deeper", 0, 0},
    };
    for (const auto& c : cases) {
        // Reset for each case, so that a 0 after a success is not confused with an earlier error.
        dos::_doserrno = 0;
        EXPECT_EQ(dos::mkdir(c.name), c.result) << c.name;
        EXPECT_EQ(dos::_doserrno, c.error) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/NewDir/Deeper")) << "the case given";
    struct Attr {
        const char* name;
        bool cf;
        uint16_t value;
    } attrs[] = {{"newdir", false, 0x10}, {"AFILE", false, 0x20}, {"gone", true, 2}};
    for (const auto& a : attrs) {
        dos::REGS r{};
        dos::SREGS s{};
        r.x.ax = 0x4300;
        s.ds_ptr = const_cast<char*>(a.name);
        dos::int86x(0x21, &r, &r, &s);
        EXPECT_EQ(r.x.cflag != 0, a.cf) << a.name;
        // Function 4300h gives the attributes in CX, 10h for a directory and 20h for an ordinary
        // file, but its error number in AX.
        EXPECT_EQ(a.cf ? r.x.ax : r.x.cx, a.value) << a.name;
    }
}

// While DOS waits for the child the machine goes on: a monitor client sees the child's first
// line on the screen before the child goes on to its second.
TEST(DosExecLive, TheChildsOutputShowsWhileItRuns) {
    TempDir dir;
    const std::string sock = dir.path() + "/mon.sock";
    const std::string go = dir.path() + "/go";
    // The script waits for a file named go in its folder, but for 1000 rounds of 0.01 s at most,
    // so it ends even if the client fails.
    write_program(dir.path() + "/slow.exe", "#!/bin/sh\necho first\n"
                                            "i=0; while [ ! -e go ] && [ $i -lt 1000 ]; do "
                                            "sleep 0.01; i=$((i+1)); done\n"
                                            "echo second\n");
    auto cfg = test_config(dir.path());
    cfg.virtual_clock = false;
    cfg.monitor = "unix:" + sock;
    auto m = vpc::make_machine(cfg);
    std::string seen;
    // exec() blocks until the child ends, so the client needs a thread of its own. It starts after
    // make_machine, when there is a machine to connect to.
    std::thread client([&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string req = "wait text first 10000\n";
            (void)!write(fd, req.data(), req.size());
            char buf[512];
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 15'000) > 0) { // bounded: the reply comes within 10 s
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) seen.assign(buf, static_cast<size_t>(n));
            }
        }
        // Written whether or not the client got its answer, so the child is released either way.
        std::ofstream(go) << "";
        close(fd);
    });
    const ExecResult r = exec("SLOW.EXE", "");
    // seen is written by the client's thread, so it may be read only after the join.
    client.join();
    EXPECT_FALSE(r.cf);
    EXPECT_EQ(seen.rfind(R"({"ok":true,"col":0,"row":0})", 0), 0u) << seen;
    EXPECT_EQ(m->video->line_utf8(1).substr(0, 6), "second");
}

} // namespace
