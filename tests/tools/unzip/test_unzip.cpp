// The extractor from a shell, as the installer starts it: the real binary with the DOS command
// tail as its arguments, archives made here with libzip, drive C: in a folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "support/named_case.h"
#include "support/zip_maker.h"

using e2e::Folder;
using e2e::run_program;
using e2e::RunOptions;
using testing_support::declare_size;
using testing_support::make_shared_stream_zip;
using testing_support::make_zip;
using testing_support::Member;
using testing_support::tree;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

e2e::RunResult unzip(const Folder& drive, std::vector<std::string> args) {
    RunOptions opt;
    opt.cwd = drive.path();
    opt.args = std::move(args);
    opt.env.emplace_back("PC_DRIVE_C", drive.path());
    return run_program(UNZIP_BIN, opt);
}

TEST(Unzip, ExtractsWithModesIntoTheMappedTarget) {
    Folder drive;
    make_zip(drive.path() + "/vistrel.zip", {{"vistrel", "#!/bin/sh\necho hi\n", S_IFREG | 0755},
                                             {"docs/", "", S_IFDIR | 0750},
                                             {"docs/README", "read me\n", S_IFREG | 0640},
                                             {"vistrel.cfg", "3F8\n4\n9600\n0\n"}});
    const auto r = unzip(drive, {"vistrel.zip", "c:\\Vistrel\\"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string t = drive.path() + "/Vistrel";
    EXPECT_EQ(tree(t), (std::vector<std::string>{"docs", "docs/README", "vistrel", "vistrel.cfg"}));
    EXPECT_EQ(read_file(t + "/vistrel"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(read_file(t + "/docs/README"), "read me\n");
    struct Mode {
        const char* name;
        mode_t perms;
    } modes[] = {{"vistrel", 0755}, {"docs", 0750}, {"docs/README", 0640}, {"vistrel.cfg", 0644}};
    for (const auto& m : modes) {
        struct stat st {};
        ASSERT_EQ(stat((t + "/" + m.name).c_str(), &st), 0) << m.name;
        EXPECT_EQ(st.st_mode & 07777, m.perms) << m.name;
    }
    // A line per file on the console.
    for (const char* name : {"vistrel", "docs/README", "vistrel.cfg"})
        EXPECT_NE(r.out.find(std::string("extracting: ") + name + "\n"), std::string::npos)
            << r.out;
}

TEST(Unzip, TargetFoundWhateverItsCaseAndTheArchiveOnDriveC) {
    Folder drive, elsewhere;
    std::filesystem::create_directory(drive.path() + "/GAMES");
    make_zip(drive.path() + "/VISTREL.ZIP", {{"a.txt", "a"}});
    RunOptions opt;
    opt.cwd = elsewhere.path(); // DOS names go by drive C:, not by the host's directory
    opt.args = {"vistrel.zip", "C:\\games\\sub\\"};
    opt.env.emplace_back("PC_DRIVE_C", drive.path());
    const auto r = run_program(UNZIP_BIN, opt);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(drive.path() + "/GAMES/sub/a.txt"), "a");
    EXPECT_TRUE(tree(elsewhere.path()).empty());
}

struct RefusedCase {
    const char* what;
    std::string name; // %OUT% stands for the folder outside the drive
    mode_t mode;
};

NAMED_CASE_PRINTER(RefusedCase, what)

class UnzipRefuses : public ::testing::TestWithParam<RefusedCase> {};

// An entry that would land outside the target stops the whole extraction: the good entry
// before it is not written either, and nothing appears outside.
TEST_P(UnzipRefuses, WritesNothingForAnArchiveThatLeavesTheTarget) {
    const RefusedCase& c = GetParam();
    Folder drive, outside;
    std::string name = c.name;
    if (const auto at = name.find("%OUT%"); at != std::string::npos)
        name.replace(at, 5, outside.path());
    std::filesystem::create_directory(drive.path() + "/target");
    make_zip(drive.path() + "/vistrel.zip",
             {{"good.txt", "good"}, {name, S_ISLNK(c.mode) ? outside.path() : "bad", c.mode}});
    const auto r = unzip(drive, {"vistrel.zip", "c:\\target\\"});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.err.find("refused " + name), std::string::npos) << r.err;
    EXPECT_TRUE(tree(drive.path() + "/target").empty());
    EXPECT_EQ(tree(drive.path()), (std::vector<std::string>{"target", "vistrel.zip"}));
    EXPECT_TRUE(tree(outside.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UnzipRefuses,
    ::testing::Values(RefusedCase{"parent", "../escape.txt", S_IFREG | 0644},
                      RefusedCase{"parent_deeper", "sub/../../escape.txt", S_IFREG | 0644},
                      RefusedCase{"parent_backslash", "..\\escape.txt", S_IFREG | 0644},
                      RefusedCase{"absolute", "%OUT%/escape.txt", S_IFREG | 0644},
                      RefusedCase{"absolute_backslash", "\\escape.txt", S_IFREG | 0644},
                      RefusedCase{"drive", "C:\\escape.txt", S_IFREG | 0644},
                      RefusedCase{"drive_relative", "d:escape.txt", S_IFREG | 0644},
                      RefusedCase{"symlink", "link", S_IFLNK | 0777},
                      RefusedCase{"fifo", "pipe", S_IFIFO | 0644}),
    testing_support::CaseName());

// A link already in the target is not followed: the entry's folder cannot be entered through
// it, the extraction stops, and the place the link points to stays empty.
TEST(Unzip, LinkAlreadyInTheTargetIsNotFollowed) {
    Folder drive, outside;
    std::filesystem::create_directory(drive.path() + "/target");
    ASSERT_EQ(symlink(outside.path().c_str(), (drive.path() + "/target/sub").c_str()), 0);
    ASSERT_EQ(symlink((outside.path() + "/file").c_str(), (drive.path() + "/target/f").c_str()), 0);
    make_zip(drive.path() + "/vistrel.zip", {{"sub/escape.txt", "bad"}});
    auto r = unzip(drive, {"vistrel.zip", "c:\\target\\"});
    EXPECT_NE(r.code, 0) << r.out;
    make_zip(drive.path() + "/vistrel.zip", {{"f", "bad"}});
    r = unzip(drive, {"vistrel.zip", "c:\\target\\"});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_TRUE(tree(outside.path()).empty());
}

// ---- archives that would fill the disk ---------------------------------------------------

struct BombCase {
    const char* what;
    std::function<void(const std::string&)> make; // writes the archive at that path
    const char* reason;                           // what the refusal says
    int code = 2; // 2: refused before anything is written; 1: found while writing
};

NAMED_CASE_PRINTER(BombCase, what)

class UnzipRefusesBombs : public ::testing::TestWithParam<BombCase> {};

// An archive that would write far more than it holds is refused with the reason, and no file
// of it stays in the target.
TEST_P(UnzipRefusesBombs, WritesNothingAndSaysWhy) {
    const BombCase& c = GetParam();
    Folder drive;
    std::filesystem::create_directory(drive.path() + "/target");
    c.make(drive.path() + "/vistrel.zip");
    const auto r = unzip(drive, {"vistrel.zip", "c:\\target\\"});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(tree(drive.path() + "/target").empty());
    EXPECT_EQ(tree(drive.path()), (std::vector<std::string>{"target", "vistrel.zip"}));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, UnzipRefusesBombs,
    ::testing::Values(
        // Three directory entries, one local header and one stream behind them all.
        BombCase{"entries_sharing_one_stream",
                 [](const std::string& path) {
                     make_shared_stream_zip(path, {"a.bin", "b.bin", "c.bin"},
                                            std::string(64 * 1024, 'x'));
                 },
                 "overlap"},
        // 4 MB of zeros deflate to a few kilobytes.
        BombCase{"one_entry_expanding_a_thousand_times",
                 [](const std::string& path) {
                     make_zip(path, {{"zeros.bin", std::string(4 << 20, '\0')}});
                 },
                 "would expand"},
        BombCase{"declared_sizes_beyond_the_total",
                 [](const std::string& path) {
                     make_zip(path, {{"small.bin", "abc"}});
                     declare_size(path, 3'000'000'000u);
                 },
                 "would take"},
        // The header says 1000 bytes; the stream gives 64 KB: found while writing.
        BombCase{"header_understating_the_data",
                 [](const std::string& path) {
                     make_zip(path, {{"liar.bin", std::string(64 * 1024, 'z')}});
                     declare_size(path, 1000);
                 },
                 "longer than its header", 1},
        // Two entries for one file: which one the archive means cannot be told.
        BombCase{"one_file_named_twice",
                 [](const std::string& path) {
                     make_zip(path, {{"a.txt", "first"}, {"./a.txt", "second"}});
                 },
                 "names the same file as a.txt"}),
    testing_support::CaseName());

// ---- names that would reach the terminal ------------------------------------------------

struct ControlNameCase {
    const char* what;
    std::string name;
    std::string shown; // how the messages write it
};

NAMED_CASE_PRINTER(ControlNameCase, what)

class UnzipControlNames : public ::testing::TestWithParam<ControlNameCase> {};

// Whether `s` holds a byte that a terminal would act on: a control character other than the
// line end, DEL, or a C1 control in UTF-8.
bool holds_controls(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0 &&
            static_cast<unsigned char>(s[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

// A name with control characters is refused, the whole archive with it, and the messages
// show those characters visibly instead of sending them to the terminal.
TEST_P(UnzipControlNames, RefusedAndShownVisibly) {
    const ControlNameCase& c = GetParam();
    Folder drive;
    std::filesystem::create_directory(drive.path() + "/target");
    make_zip(drive.path() + "/vistrel.zip", {{"good.txt", "good"}, {c.name, "bad"}});
    const auto r = unzip(drive, {"vistrel.zip", "c:\\target\\"});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("refused " + c.shown + ": its name holds control characters"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(holds_controls(r.out)) << r.out;
    EXPECT_FALSE(holds_controls(r.err)) << r.err;
    EXPECT_TRUE(tree(drive.path() + "/target").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnzipControlNames,
    ::testing::Values(ControlNameCase{"escape", "red\x1b[31m.txt", "red^[[31m.txt"},
                      ControlNameCase{"newline", "two\nlines.txt", "two^Jlines.txt"},
                      ControlNameCase{"delete", "del\x7f.txt", "del^?.txt"},
                      ControlNameCase{"c1_in_utf8",
                                      "csi\xc2\x9b"
                                      "31m.txt",
                                      "csi\\xC2\\x9B31m.txt"}),
    testing_support::CaseName());

// Letters beyond ASCII are no control characters: they are written and shown as they are.
TEST(Unzip, NamesBeyondAsciiAreKept) {
    Folder drive;
    make_zip(drive.path() + "/vistrel.zip", {{"caf\xc3\xa9.txt", "ok"}});
    const auto r = unzip(drive, {"vistrel.zip", "c:\\target\\"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(drive.path() + "/target/caf\xc3\xa9.txt"), "ok");
    EXPECT_NE(r.out.find("extracting: caf\xc3\xa9.txt\n"), std::string::npos) << r.out;
}

// ---- a write that fails ------------------------------------------------------------------

// A real failure of write(): the file size limit of the process (its signal ignored) makes
// the write past it fail with EFBIG, as a full disk makes it fail with ENOSPC. The message
// names the file and the cause, and the half-written file is removed.
TEST(Unzip, AFailedWriteIsReportedWithItsCause) {
    Folder drive;
    make_zip(drive.path() + "/vistrel.zip",
             {{"small.txt", "small"}, {"big.bin", std::string(256 * 1024, 'b')}});
    RunOptions opt;
    opt.cwd = drive.path();
    opt.env.emplace_back("PC_DRIVE_C", drive.path());
    // 64 blocks: at most 64 KB whichever block the shell counts in.
    opt.args = {"-c", "ulimit -f 64 && trap '' XFSZ && exec \"$0\" \"$@\"", UNZIP_BIN,
                "vistrel.zip", "c:\\target\\"};
    const auto r = run_program("/bin/sh", opt);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("cannot write big.bin: ") + std::strerror(EFBIG)),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("No error"), std::string::npos) << r.err;
    EXPECT_EQ(tree(drive.path() + "/target"), (std::vector<std::string>{"small.txt"}));
}

TEST(Unzip, MissingArchiveAndBadArgumentsFailWithAMessage) {
    Folder drive;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"vistrel.zip", "c:\\x\\"}, "cannot open vistrel.zip"},
        {{}, "usage:"},
        {{"vistrel.zip", "d:\\x\\"}, "only drive C:"},
    };
    for (const auto& c : cases) {
        const auto r = unzip(drive, c.args);
        EXPECT_EQ(r.code, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(tree(drive.path()).empty());
}

} // namespace
