// The extractor from a shell, as the installer starts it: the real binary with the DOS command
// tail as its arguments, archives made here with libzip, drive C: in a folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "support/zip_maker.h"

using e2e::Folder;
using e2e::run_program;
using e2e::RunOptions;
using testing_support::make_zip;
using testing_support::Member;

namespace {

// Binary mode keeps the bytes as stored, so contents compare exactly. A file that cannot be opened
// yields an empty string rather than an error, so a missing file shows up as a content mismatch
// against non-empty text.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every path below `dir`, relative to it, sorted.
std::vector<std::string> tree(const std::string& dir) {
    // Folders are listed as well as files. The iterator throws if `dir` does not exist, so tests
    // that expect an empty target create that folder before the run.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(std::filesystem::relative(e.path(), dir).string());
    // Directory iteration has no specified order; without the sort the comparisons with literal
    // lists would depend on the file system.
    std::sort(out.begin(), out.end());
    return out;
}

// The working directory and drive C: are the same folder here, so this helper cannot tell which of
// the two a bare archive name is looked up in. The test that needs the difference fills in its own
// options.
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
        // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100755 &
        // 07777 is 0755. vistrel.cfg was packed without an explicit mode and is expected as 0644.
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
    // The folder exists in upper case and is asked for in lower case, while sub does not exist
    // yet: it has to be made inside GAMES, not inside a second folder called games.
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
    // Serves both as the printed parameter and as the test name's suffix, so it must be unique and
    // hold only letters, digits and underscores.
    const char* what;
    std::string name; // %OUT% stands for the folder outside the drive
    mode_t mode;
};

// GoogleTest picks this up when it prints a parameter; otherwise a failure would show the struct
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const RefusedCase& c) {
    return os << c.what;
}

class UnzipRefuses : public ::testing::TestWithParam<RefusedCase> {};

// An entry that would land outside the target stops the whole extraction: the good entry
// before it is not written either, and nothing appears outside.
TEST_P(UnzipRefuses, WritesNothingForAnArchiveThatLeavesTheTarget) {
    const RefusedCase& c = GetParam();
    Folder drive, outside;
    std::string name = c.name;
    // The cases are built before any test has its folders, so the outside path can only be filled
    // in here. 5 is the length of the placeholder.
    if (const auto at = name.find("%OUT%"); at != std::string::npos)
        name.replace(at, 5, outside.path());
    std::filesystem::create_directory(drive.path() + "/target");
    // A zip entry for a symbolic link holds the link's destination as its data, so the link case
    // points at the outside folder.
    make_zip(drive.path() + "/vistrel.zip",
             {{"good.txt", "good"}, {name, S_ISLNK(c.mode) ? outside.path() : "bad", c.mode}});
    const auto r = unzip(drive, {"vistrel.zip", "c:\\target\\"});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.err.find("refused " + name), std::string::npos) << r.err;
    EXPECT_TRUE(tree(drive.path() + "/target").empty());
    // Catches escapes that stay on the drive: ../escape.txt from target would land beside the
    // archive, where neither the target nor the outside folder would show it.
    EXPECT_EQ(tree(drive.path()), (std::vector<std::string>{"target", "vistrel.zip"}));
    EXPECT_TRUE(tree(outside.path()).empty());
}

// The lambda names each test after its case instead of its index, so a failure reads as parent or
// fifo.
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
    [](const auto& param_info) { return std::string(param_info.param.what); });

// A link already in the target is not followed: the entry's folder cannot be entered through
// it, the extraction stops, and the place the link points to stays empty.
TEST(Unzip, LinkAlreadyInTheTargetIsNotFollowed) {
    Folder drive, outside;
    std::filesystem::create_directory(drive.path() + "/target");
    ASSERT_EQ(symlink(outside.path().c_str(), (drive.path() + "/target/sub").c_str()), 0);
    // This link dangles: opening it for writing with creation would make outside/file, which the
    // last check would see.
    ASSERT_EQ(symlink((outside.path() + "/file").c_str(), (drive.path() + "/target/f").c_str()), 0);
    make_zip(drive.path() + "/vistrel.zip", {{"sub/escape.txt", "bad"}});
    auto r = unzip(drive, {"vistrel.zip", "c:\\target\\"});
    EXPECT_NE(r.code, 0) << r.out;
    // The first archive meets a link as a folder on the way; this one meets a link as the file
    // name itself.
    make_zip(drive.path() + "/vistrel.zip", {{"f", "bad"}});
    r = unzip(drive, {"vistrel.zip", "c:\\target\\"});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_TRUE(tree(outside.path()).empty());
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
    // No archive exists in any of these runs, so the d: case also requires the complaint about the
    // drive to appear although the archive is missing too.
    for (const auto& c : cases) {
        const auto r = unzip(drive, c.args);
        EXPECT_EQ(r.code, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A failed run must not leave the requested target folder behind either.
    EXPECT_TRUE(tree(drive.path()).empty());
}

} // namespace
