// The installer's flow from a shell, headless, through the monitor: the keys that accept and
// reject, the directory entry, the creation of the directory and the run of the extractor
// (a recording stand-in, or the real one on the real distribution).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "installer_run.h"
#include "support/named_case.h"
#include "support/zip_maker.h"

using e2e::Folder;
using e2e::InstallerRun;
using e2e::Monitor;
using e2e::read_text;
using e2e::write_fake_extractor;
using testing_support::tree;

namespace {

const std::string kSuccess = "Vistrel successfully installed!  Have Fun.\n" + std::string(48, ' ') +
                             "Halvorn Technologies\n";
const std::string kStartFailed = "An error has occured, try again!\n";
const std::string kNoDirectory = "Destination directory could not be created!\n";
const std::string kBlankNote =
    "Destination directory may not contain blanks: PKUNZIP.EXE would split it.";

// The last lines after an extractor that ended with `code`, whose own lines stay above them.
std::string unpack_failed(int code) {
    return "The files could not be unpacked: PKUNZIP.EXE ended with exit code " +
           std::to_string(code) +
           ".\nVistrel is not installed; see the messages above, then try again.\n";
}

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A run with the recording extractor in the installer's folder; `record` is kept apart.
struct RecordedRun {
    InstallerRun run;
    Folder aside;
    std::string record = aside.path() + "/record";
    explicit RecordedRun(int extractor_code = 0) {
        write_fake_extractor(run.dir.path(), record, extractor_code);
    }
    // The arguments the extractor got, or "" when it did not run.
    std::string args() const {
        const std::string r = read_text(record);
        const size_t nl = r.find('\n');
        return nl == std::string::npos ? "" : r.substr(nl + 1);
    }
};

void start(Monitor& m) {
    ASSERT_TRUE(m.wait_text("Reject"));
}

// A directory entry: the first key, then the rest of the line and Enter; waits until the
// field shows `shown`.
void enter_name(Monitor& m, const std::string& first, const std::string& rest,
                const std::string& shown) {
    ASSERT_TRUE(m.ok(first.size() == 1 ? "type " + first : "key " + first));
    if (!rest.empty()) {
        nlohmann::json q = rest;
        ASSERT_TRUE(m.ok("type " + q.dump()));
    }
    ASSERT_TRUE(m.ok("key Enter"));
    ASSERT_TRUE(m.wait_text(shown + "\u2591")) << m.lines()[12];
}

// ---- accepting and rejecting from every focus --------------------------------------------

struct KeyCase {
    int tabs; // focus: 0 Accept, 1 Reject, 2 the field
    const char* key;
    bool installs;
};

std::ostream& operator<<(std::ostream& os, const KeyCase& c) {
    return os << c.key << " after " << c.tabs << " tabs";
}

class InstallKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(InstallKeys, AcceptOrRejectWhereverTheFocusIs) {
    const KeyCase& c = GetParam();
    RecordedRun rr;
    const auto r = rr.run.run([&](Monitor& m) {
        start(m);
        for (int i = 0; i < c.tabs; ++i)
            ASSERT_TRUE(m.ok("key Tab"));
        ASSERT_TRUE(m.ok(std::string("key ") + c.key));
    });
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    if (c.installs) {
        EXPECT_EQ(r.out, kSuccess);
        EXPECT_EQ(rr.args(), "[vistrel.zip]\n") << "an empty name: no target after the archive";
    } else {
        EXPECT_EQ(r.out, "") << "the screen is cleared";
        EXPECT_EQ(rr.args(), "");
    }
}

std::vector<KeyCase> key_cases() {
    std::vector<KeyCase> out;
    for (int tabs = 0; tabs < 3; ++tabs)
        for (const char* k : {"A", "a", "R", "r"})
            out.push_back({tabs, k, k[0] == 'A' || k[0] == 'a'});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Focus, InstallKeys, ::testing::ValuesIn(key_cases()),
                         [](const auto& param_info) {
                             const KeyCase& c = param_info.param;
                             return std::string(c.key[0] < 'a' ? "upper_" : "lower_") + c.key +
                                    "_after_" + std::to_string(c.tabs) + "_tabs";
                         });

// Enter acts on the focus: Accept installs, Reject ends, the field begins an entry.
TEST(InstallEnter, OnEachItem) {
    {
        RecordedRun rr;
        const auto r = rr.run.run([&](Monitor& m) {
            start(m);
            m.ok("key Enter");
        });
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, kSuccess);
        EXPECT_EQ(rr.args(), "[vistrel.zip]\n");
    }
    {
        RecordedRun rr;
        const auto r = rr.run.run([&](Monitor& m) {
            start(m);
            m.ok("key Tab");
            m.ok("key Enter");
        });
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(rr.args(), "");
    }
    {
        RecordedRun rr;
        const auto r = rr.run.run([&](Monitor& m) {
            start(m);
            m.ok("key Tab");
            m.ok("key Tab");
            // The entry begun with Enter: the line is the whole name, typed from column 4.
            enter_name(m, "Enter", "games", "\u2591games");
            m.ok("key A");
        });
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(rr.args(), "[vistrel.zip]\n[games\\]\n");
        EXPECT_TRUE(std::filesystem::is_directory(rr.run.dir.path() + "/games"));
    }
}

// ---- the name --------------------------------------------------------------------------

struct NameCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries; // first key, rest of the line
    std::string field;                                        // the field's text after them
    std::string target;                                       // what the extractor is given
    std::string made;                                         // the folder made, on drive C
};

NAMED_CASE_PRINTER(NameCase, what)

class InstallName : public ::testing::TestWithParam<NameCase> {};

TEST_P(InstallName, EnteredCreatedAndHandedToTheExtractor) {
    const NameCase& c = GetParam();
    RecordedRun rr;
    std::string row13;
    const auto r = rr.run.run([&](Monitor& m) {
        start(m);
        for (const auto& [first, rest] : c.entries) {
            if (first == "Enter") {
                // An entry begun with Enter needs the focus on the field.
                while (m.cell(1, 12).ch != '>')
                    ASSERT_TRUE(m.ok("key Tab"));
            }
            enter_name(m, first, rest, (first == "Enter" ? "\u2591" : first) + rest);
        }
        row13 = m.lines()[12];
        ASSERT_TRUE(m.ok("key a"));
    });
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSuccess);
    EXPECT_EQ(rr.args(), "[vistrel.zip]\n[" + c.target + "]\n");
    if (!c.made.empty()) {
        EXPECT_TRUE(std::filesystem::is_directory(rr.run.dir.path() + "/" + c.made)) << c.made;
    }
    // The field shows the name and then its shade: nothing of an earlier entry is left.
    std::string shade;
    for (size_t i = c.field.size(); i < 76; ++i)
        shade += "\u2591";
    EXPECT_EQ(row13, "\u2502 " + c.field + shade + " \u2502");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, InstallName,
    ::testing::Values(
        NameCase{"c_then_games", {{"c", ":\\games"}}, "c:\\games", "c:\\games\\", "games"},
        NameCase{
            "backslash_not_doubled", {{"c", ":\\games\\"}}, "c:\\games\\", "c:\\games\\", "games"},
        NameCase{"character_and_empty_line", {{"c", ""}}, "c", "c\\", "c"},
        NameCase{"digit_begins_a_name", {{"7", "up"}}, "7up", "7up\\", "7up"},
        NameCase{"second_entry_replaces",
                 {{"x", "yzzy\\long\\name"}, {"c", ":\\g"}},
                 "c:\\g",
                 "c:\\g\\",
                 "g"},
        NameCase{"mixed_case_kept", {{"C", ":\\Games"}}, "C:\\Games", "C:\\Games\\", "Games"}),
    testing_support::CaseName());

// With an empty name, Enter on the field and an empty line give a single backslash: the
// current directory of drive C.
TEST(InstallNameEmpty, EnterAndAnEmptyLineGiveABackslash) {
    RecordedRun rr;
    const auto r = rr.run.run([&](Monitor& m) {
        start(m);
        m.ok("key BackTab");
        m.ok("key Enter");
        m.ok("key Enter");
        m.ok("key Tab"); // the focus moves on once the entry has ended
        ASSERT_TRUE(m.wait_text("> Accept <"));
        m.ok("key a");
    });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, kSuccess);
    EXPECT_EQ(rr.args(), "[vistrel.zip]\n[\\]\n");
}

// No name at all: the extractor unpacks into the installer's own folder, and the log says
// which folder that is.
TEST(InstallNameEmpty, TheLogSaysWhereTheFilesGo) {
    RecordedRun rr;
    const auto r = rr.run.run([&](Monitor& m) {
        start(m);
        m.ok("key a");
    });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, kSuccess);
    const std::string dir = std::filesystem::canonical(rr.run.dir.path()).string();
    EXPECT_NE(r.err.find("PKUNZIP.EXE vistrel.zip in C:\\ (the host folder " + dir + ")"),
              std::string::npos)
        << r.err;
}

// Backspace takes the character back and leaves the field's shading where it stood, in the
// field's colours, as the cells beyond it are.
TEST(InstallNameBackspace, LeavesTheFieldsShading) {
    RecordedRun rr;
    e2e::Cell taken_back, beyond;
    const auto r = rr.run.run([&](Monitor& m) {
        start(m);
        ASSERT_TRUE(m.ok("type 1"));
        ASSERT_TRUE(m.ok("type \"23\""));
        ASSERT_TRUE(m.wait_text("123\u2591"));
        ASSERT_TRUE(m.ok("key Backspace"));
        EXPECT_TRUE(m.wait_text("12\u2591\u2591")) << m.lines()[12];
        int col = 0;
        while (col < 78 && m.cell(col, 12).ch != '2')
            ++col;
        taken_back = m.cell(col + 1, 12);
        beyond = m.cell(col + 2, 12);
        m.ok("key Esc");
        m.ok("key Enter");
        m.ok("key r");
    });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(taken_back.ch, 0xB0);
    EXPECT_EQ(taken_back, beyond);
}

// A line longer than the field takes: the field's 75 columns after the first character, a
// bell for each key beyond them, and the name made of what the field shows.
TEST(InstallNameLong, InputStopsAtTheFieldsEnd) {
    RecordedRun rr;
    std::string row13;
    int beeps = 0;
    const auto r = rr.run.run([&](Monitor& m) {
        start(m);
        m.request("events");
        ASSERT_TRUE(m.ok("type c"));
        ASSERT_TRUE(m.ok("type " + std::string(100, 'x')));
        ASSERT_TRUE(m.ok("key Enter"));
        ASSERT_TRUE(m.ok("key Tab"));
        ASSERT_TRUE(m.wait_text("> Reject <"));
        row13 = m.lines()[12];
        const auto events = m.request("events");
        for (const auto& e : events["events"])
            beeps += e.value("type", "") == "beep";
        ASSERT_TRUE(m.ok("key a"));
    });
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string name = "c" + std::string(75, 'x');
    EXPECT_EQ(row13, "\u2502 " + name + " \u2502") << "nothing beyond column 78";
    EXPECT_EQ(beeps, 25);
    EXPECT_EQ(rr.args(), "[vistrel.zip]\n[" + name + "\\]\n");
    EXPECT_TRUE(std::filesystem::is_directory(rr.run.dir.path() + "/" + name));
}

// A name full of what a shell would act on is only a name: that directory is made, the
// extractor gets it as one argument, and nothing else runs.
TEST(InstallNameShell, MetacharactersMakeThatDirectoryAndRunNothingElse) {
    const std::string folder = "x;y|z&w$(id)`id`>o<i*'\"";
    RecordedRun rr;
    const auto r = rr.run.run([&](Monitor& m) {
        start(m);
        enter_name(m, "c", ":\\" + folder, "c:\\" + folder);
        m.ok("key a");
    });
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(rr.args(), "[vistrel.zip]\n[c:\\" + folder + "\\]\n");
    EXPECT_EQ(tree(rr.run.dir.path()), (std::vector<std::string>{"PKUNZIP.EXE", folder}));
}

// A name with a blank in it would reach the extractor as two arguments: it is refused on the
// installer's screen, Accept makes nothing and runs nothing, and the name typed again without
// the blank installs.
TEST(InstallNameBlank, RefusedOnTheScreenUntilTypedAgain) {
    RecordedRun rr;
    std::string note_row, args_while_refused, corrected_row;
    bool made_while_refused = true;
    e2e::Cell note_cell;
    const auto r = rr.run.run([&](Monitor& m) {
        start(m);
        enter_name(m, "c", ":\\my dir", "c:\\my dir");
        ASSERT_TRUE(m.wait_text(kBlankNote));
        note_row = m.lines()[14];
        note_cell = m.cell(2, 14);
        ASSERT_TRUE(m.ok("key a"));
        ASSERT_TRUE(m.ok("key Enter")); // the focus is on Accept
        // Keys are taken in order: once the next entry shows, both Accepts have been acted on
        // and refused.
        enter_name(m, "c", ":\\mydir", "c:\\mydir");
        // The focus moves once the entry has ended, and with it the note is gone.
        ASSERT_TRUE(m.ok("key Tab"));
        ASSERT_TRUE(m.wait_text("> Reject <"));
        made_while_refused = std::filesystem::exists(rr.run.dir.path() + "/my") ||
                             std::filesystem::exists(rr.run.dir.path() + "/my dir");
        args_while_refused = rr.args();
        corrected_row = m.lines()[14];
        ASSERT_TRUE(m.ok("key a"));
    });
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(note_row, "  " + kBlankNote + std::string(80 - 2 - kBlankNote.size(), ' '));
    EXPECT_EQ(note_cell, (e2e::Cell{'D', 0x0E})) << "yellow on black";
    EXPECT_FALSE(made_while_refused);
    EXPECT_EQ(args_while_refused, "") << "the extractor did not run";
    EXPECT_EQ(corrected_row.find_first_not_of(' '), std::string::npos) << corrected_row;
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSuccess);
    EXPECT_EQ(rr.args(), "[vistrel.zip]\n[c:\\mydir\\]\n");
    EXPECT_EQ(tree(rr.run.dir.path()), (std::vector<std::string>{"PKUNZIP.EXE", "mydir"}));
}

// ---- the directory -----------------------------------------------------------------------

TEST(InstallDirectory, OneThatCannotBeMadeStopsBeforeTheExtractor) {
    // The screen says only that it failed; the log says which level and why.
    struct Case {
        const char* what;
        const char* first;
        const char* rest; // after the first character
        bool file_in_the_way;
        const char* err_has; // <dir> for the installer's folder
    } cases[] = {
        {"parent missing", "c", ":\\nothere\\sub", false,
         "the folder <dir>/nothere is not there (DOS makes one level at a time"},
        {"a file of that name", "c", ":\\taken", true, "a file of that name is there"},
        {"a file as the parent", "c", ":\\taken\\sub", true, "<dir>/taken is a file, not a folder"},
        {"another drive", "d", ":\\games", false,
         "DOS could not create the directory 'd:\\games': there is no such drive (C: is the "
         "only one)"},
    };
    for (const auto& c : cases) {
        RecordedRun rr;
        if (c.file_in_the_way) rr.run.dir.write("taken", "x");
        const auto r = rr.run.run([&](Monitor& m) {
            start(m);
            enter_name(m, c.first, c.rest, std::string(c.first) + c.rest);
            m.ok("key a");
        });
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.out, kNoDirectory) << c.what;
        EXPECT_EQ(rr.args(), "") << c.what << ": the extractor did not run";
        std::string want = c.err_has;
        const std::string dir = std::filesystem::canonical(rr.run.dir.path()).string();
        for (size_t at; (at = want.find("<dir>")) != std::string::npos;)
            want.replace(at, 5, dir);
        EXPECT_NE(r.err.find(want), std::string::npos) << c.what << ": " << r.err;
    }
}

TEST(InstallDirectory, OneThatExistsIsUsed) {
    RecordedRun rr;
    std::filesystem::create_directory(rr.run.dir.path() + "/Games");
    const auto r = rr.run.run([&](Monitor& m) {
        start(m);
        enter_name(m, "c", ":\\GAMES", "c:\\GAMES");
        m.ok("key a");
    });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, kSuccess);
    EXPECT_EQ(rr.args(), "[vistrel.zip]\n[c:\\GAMES\\]\n");
}

// ---- the extractor -----------------------------------------------------------------------

TEST(InstallExtractor, FoundOnThePathWhenNotInTheFolder) {
    InstallerRun run;
    Folder bin, aside;
    const std::string record = aside.path() + "/record";
    write_fake_extractor(bin.path(), record);
    run.opt.env.emplace_back("PATH", "/usr/bin:" + bin.path() + ":/bin");
    const auto r = run.run([&](Monitor& m) {
        start(m);
        m.ok("key a");
    });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, kSuccess);
    EXPECT_NE(read_text(record), "");
}

TEST(InstallExtractor, MissingOrNotExecutableIsAnError) {
    struct Case {
        const char* what;
        bool present;
    } cases[] = {{"missing from the folder and the PATH", false}, {"not executable", true}};
    for (const auto& c : cases) {
        InstallerRun run;
        if (c.present) run.dir.write("PKUNZIP.EXE", "#!/bin/sh\nexit 0\n"); // mode 0644
        const auto r = run.run([&](Monitor& m) {
            start(m);
            m.ok("key a");
        });
        EXPECT_EQ(r.code, 1) << c.what << r.err;
        EXPECT_EQ(r.out, kStartFailed) << c.what;
    }
}

// An extractor that ends with an exit code other than 0 has not installed the terminal: the
// installer says so with that code under the extractor's own lines, and ends with exit code 1.
TEST(InstallExtractor, ItsFailureIsToldWithItsCode) {
    struct Case {
        const char* what;
        bool real;       // the real extractor, or the recording one ending with `code`
        int code;        // what the extractor ends with
        const char* own; // a line of the extractor's own that stays on the screen
    } cases[] = {
        {"a recording extractor ending with 3", false, 3, "extractor ran"},
        {"the real extractor without vistrel.zip", true, 1, "cannot open vistrel.zip"},
    };
    for (const auto& c : cases) {
        RecordedRun rr(c.code);
        if (c.real)
            std::filesystem::copy_file(UNZIP_BIN, rr.run.dir.path() + "/PKUNZIP.EXE",
                                       std::filesystem::copy_options::overwrite_existing);
        const auto r = rr.run.run([&](Monitor& m) {
            start(m);
            m.ok("key a");
        });
        EXPECT_EQ(r.code, 1) << c.what << r.err;
        EXPECT_TRUE(ends_with(r.out, unpack_failed(c.code))) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.own), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("successfully installed"), std::string::npos) << c.what;
    }
}

// The real extractor on a crafted archive: it refuses the archive, the installer tells that
// the files could not be unpacked, and nothing lands outside the target.
TEST(InstallExtractor, CraftedArchiveWritesNothingOutsideTheTarget) {
    InstallerRun run;
    Folder outside;
    std::filesystem::copy_file(UNZIP_BIN, run.dir.path() + "/PKUNZIP.EXE");
    testing_support::make_zip(run.dir.path() + "/vistrel.zip",
                              {{"vistrel", "#!/bin/sh\n", S_IFREG | 0755},
                               {"../escape", "bad"},
                               {outside.path() + "/escape", "bad"},
                               {"link", outside.path(), S_IFLNK | 0777}});
    const auto r = run.run([&](Monitor& m) {
        start(m);
        enter_name(m, "c", ":\\target", "c:\\target");
        m.ok("key a");
    });
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(ends_with(r.out, unpack_failed(2))) << r.out;
    // "../escape" would have landed beside the archive, the absolute one outside.
    EXPECT_EQ(tree(run.dir.path()),
              (std::vector<std::string>{"PKUNZIP.EXE", "target", "vistrel.zip"}));
    EXPECT_TRUE(tree(outside.path()).empty());
}

// ---- the distribution -----------------------------------------------------------------

// In a copy of the distribution folder: install, Accept and "c:\vistrel" give a folder from
// which the terminal runs. With the mouse on and off.
class InstallFromDist : public ::testing::TestWithParam<const char*> {};

TEST_P(InstallFromDist, TerminalRunsFromTheInstalledFolder) {
    InstallerRun run;
    std::filesystem::copy(DIST_DIR, run.dir.path(), std::filesystem::copy_options::recursive);
    run.opt.env.emplace_back("PC_MOUSE", GetParam());
    const auto r = run.run(
        [&](Monitor& m) {
            start(m);
            enter_name(m, "c", ":\\vistrel", "c:\\vistrel");
            m.ok("key Enter");
        },
        run.dir.path() + "/install");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSuccess);
    const std::string installed = run.dir.path() + "/vistrel";
    EXPECT_EQ(tree(installed),
              (std::vector<std::string>{"README", "vistrel", "vistrel-host", "vistrel.cfg"}));
    struct stat st {};
    ASSERT_EQ(stat((installed + "/vistrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The terminal starts there: it reads its configuration and goes on to the serial port,
    // where nothing is attached, and ends finding no carrier.
    e2e::RunOptions term;
    term.cwd = installed;
    term.env.emplace_back("PC_COM1", "none");
    const auto t = e2e::run_program(installed + "/vistrel", term);
    EXPECT_EQ(t.code, 10) << t.out << t.err;
    EXPECT_EQ(t.out, "No Carrier, quitting!\n");
}

INSTANTIATE_TEST_SUITE_P(Mouse, InstallFromDist, ::testing::Values("on", "off"));

} // namespace
