// The Debian package as a user meets it: built with CPack, unpacked into a fresh root (as dpkg
// would install it, without touching the machine's own /usr), and the programs run from
// there, finding their fonts, the extractor and its archive under that prefix. The manual
// pages render without warnings and name every setting; lintian finds no error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/installer_run.h"
#include "e2e/program_runner.h"
#include "e2e/terminal_helpers.h"

namespace fs = std::filesystem;
using e2e::Folder;
using e2e::run_program;
using e2e::RunOptions;

namespace {

// A shell command's exit code and what it wrote on both streams.
struct Shell {
    int code = -1;
    std::string out;
};
Shell shell(const std::string& command) {
    Shell r;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool have(const char* program) {
    return shell(std::string("command -v ") + program).code == 0;
}

class InstalledPackage : public ::testing::Test {
protected:
    // One package for the suite, unpacked once: its making is the slow part.
    static void SetUpTestSuite() {
        if (!have("cpack") || !have("dpkg-deb") || !have("dpkg-shlibdeps")) {
            why_not_ = "cpack, dpkg-deb or dpkg-shlibdeps is missing: make deps installs them";
            return;
        }
        work_ = new Folder;
        const Shell made = shell("cpack -G DEB --config " BUILD_DIR "/CPackConfig.cmake -B " +
                                 work_->path() + " -D CPACK_OUTPUT_FILE_PREFIX=" + work_->path());
        for (const auto& e : fs::directory_iterator(work_->path()))
            if (e.path().extension() == ".deb") deb_ = e.path();
        if (made.code != 0 || deb_.empty()) {
            why_not_ = "cpack made no package:\n" + made.out;
            return;
        }
        root_ = work_->path() + "/root";
        const Shell x = shell("dpkg-deb -x " + deb_ + " " + root_);
        if (x.code != 0) why_not_ = "dpkg-deb -x failed:\n" + x.out;
    }
    static void TearDownTestSuite() {
        delete work_;
        work_ = nullptr;
    }
    void SetUp() override {
        // Where the package cannot be made at all the tools are missing; a failed making is
        // a fault of the package.
        if (why_not_.rfind("cpack, dpkg-deb", 0) == 0) GTEST_SKIP() << why_not_;
        ASSERT_EQ(why_not_, "");
    }
    static std::string bin(const std::string& name) { return root_ + "/usr/bin/" + name; }

    static inline Folder* work_ = nullptr;
    static inline std::string deb_, root_, why_not_;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(InstalledPackage, HoldsTheFilesWhereTheirPlaceIsAndDependsOnItsLibraries) {
    for (const char* f :
         {"usr/bin/vistrel", "usr/bin/vistrel-host", "usr/bin/vistrel-install",
          "usr/libexec/vistrel/PKUNZIP.EXE", "usr/libexec/vistrel/vistrel.zip",
          "usr/share/vistrel/fonts/default8x16.psf.gz", "usr/share/vistrel/fonts/Uni2-VGA8.psf.gz",
          "usr/share/vistrel/fonts/Uni2-VGA14.psf.gz", "usr/share/vistrel/vistrel.cfg",
          "usr/share/man/man1/vistrel.1.gz", "usr/share/man/man1/vistrel-host.1.gz",
          "usr/share/man/man1/vistrel-install.1.gz", "usr/share/man/man5/vistrel.cfg.5.gz",
          "usr/share/bash-completion/completions/vistrel",
          "usr/share/bash-completion/completions/vistrel-host",
          "lib/systemd/system/vistrel-host.service", "lib/systemd/system/vistrel-host.socket",
          "usr/share/doc/vistrel/copyright", "usr/share/doc/vistrel/changelog.gz"})
        EXPECT_TRUE(fs::exists(root_ + "/" + f)) << f;
    // The coreutils command keeps its name: the installer is not installed as `install`.
    EXPECT_FALSE(fs::exists(root_ + "/usr/bin/install"));
    // The units start the installed host, wherever the build was.
    const std::string unit = read_file(root_ + "/lib/systemd/system/vistrel-host.service");
    EXPECT_NE(unit.find("ExecStart=/usr/bin/vistrel-host "), std::string::npos) << unit;
    const Shell depends = shell("dpkg-deb -f " + deb_ + " Depends");
    for (const char* lib : {"libc6", "libsdl2", "libpng", "libzip", "libsystemd0"})
        EXPECT_NE(depends.out.find(lib), std::string::npos) << lib << " in " << depends.out;
        // Nothing of the build tree is written into the programs. (Not so in the sanitizer build:
        // the sanitizers' own checks carry the file names the compiler read, headers included
        // through the build tree's include roots among them.)
#if !defined(__SANITIZE_ADDRESS__)
    for (const char* p : {"usr/bin/vistrel", "usr/bin/vistrel-host", "usr/bin/vistrel-install",
                          "usr/libexec/vistrel/PKUNZIP.EXE"})
        EXPECT_EQ(read_file(root_ + "/" + p).find(BUILD_DIR), std::string::npos) << p;
#endif
}

TEST_F(InstalledPackage, ProgramsRunFromTheInstalledPaths) {
    RunOptions o;
    o.args = {"--help"};
    const auto help = run_program(bin("vistrel"), o);
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: vistrel", 0), 0u) << help.out;

    const auto install_help = run_program(bin("vistrel-install"), o);
    EXPECT_EQ(install_help.code, 0) << install_help.err;
    EXPECT_EQ(install_help.out.rfind("Usage: vistrel-install", 0), 0u) << install_help.out;

    Folder look;
    o.args = {"--demo", "--preview", look.path() + "/demo.png"};
    const auto preview = run_program(bin("vistrel-host"), o);
    EXPECT_EQ(preview.code, 0) << preview.err;
    EXPECT_TRUE(fs::exists(look.path() + "/demo-1.png")) << preview.err;

    // The whole terminal against the installed host, configured from the installed sample:
    // the host's menu, then the first picture on the screen.
    Folder here;
    fs::copy_file(root_ + "/usr/share/vistrel/vistrel.cfg", here.path() + "/vistrel.cfg");
    RunOptions t;
    t.cwd = here.path();
    t.timeout_ms = 60000;
    const std::string mon = here.path() + "/mon.sock";
    t.env = {{"PC_COM1", "exec:" + bin("vistrel-host") + " --demo"}, {"PC_MONITOR", "unix:" + mon}};
    bool menu = false;
    int pictures = 0;
    t.during = [&](pid_t) {
        e2e::MonitorClient m(mon);
        menu = e2e::ok(m.request("wait text \"Q quit\" 20000"));
        m.request("type v");
        if (!e2e::ok(m.request("wait text DONE 20000"))) return;
        for (pictures = 1; pictures < 10; ++pictures) {
            m.request("events");
            m.request("key Space");
            if (!e2e::next_picture(m)) break;
        }
        m.request("type q");
        m.request("wait exit 10000");
    };
    const auto r = run_program(bin("vistrel"), t);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(menu) << r.out << r.err;
    EXPECT_EQ(pictures, 4) << r.out << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
}

// The machine takes its fonts from the prefix it was installed to: a broken font there stops
// the start naming that file, though the system's own console fonts are in place.
TEST_F(InstalledPackage, FontsAreThoseOfThePrefix) {
    Folder prefix;
    fs::create_directories(prefix.path() + "/bin");
    fs::create_directories(prefix.path() + "/share/vistrel/fonts");
    fs::copy_file(bin("vistrel"), prefix.path() + "/bin/vistrel");
    for (const char* f : {"default8x16.psf.gz", "Uni2-VGA8.psf.gz", "Uni2-VGA14.psf.gz"})
        fs::copy_file(root_ + "/usr/share/vistrel/fonts/" + f,
                      prefix.path() + "/share/vistrel/fonts/" + f);
    std::ofstream(prefix.path() + "/share/vistrel/fonts/default8x16.psf.gz") << "no font";
    Folder here;
    here.write("vistrel.cfg", "3F8\n4\n19200\n0\n");
    RunOptions o;
    o.cwd = here.path();
    const auto r = run_program(prefix.path() + "/bin/vistrel", o);
    EXPECT_EQ(r.code, 70) << r.err;
    const std::string bad = fs::canonical(prefix.path()).string() +
                            "/share/vistrel/fonts/default8x16.psf.gz is not usable";
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    // PC_FONT_DIR still decides over the installed fonts.
    o.env = {{"PC_FONT_DIR", "/usr/share/consolefonts"}};
    const auto set = run_program(prefix.path() + "/bin/vistrel", o);
    EXPECT_EQ(set.code, 3) << set.err; // on to the serial port, of which there is none
}

// The installed installer, run in an empty folder, finds the extractor and the archive where
// the package put them and installs the terminal into c:\vistrel.
TEST_F(InstalledPackage, InstallerInstallsFromAnyFolder) {
    e2e::InstallerRun run;
    const auto r = run.run(
        [&](e2e::Monitor& m) {
            ASSERT_TRUE(m.wait_text("Reject"));
            ASSERT_TRUE(m.ok("type c"));
            ASSERT_TRUE(m.ok("type " + nlohmann::json(":\\vistrel").dump()));
            ASSERT_TRUE(m.ok("key Enter")); // the line ends, the focus back on Accept
            ASSERT_TRUE(m.wait_text("c:\\vistrel\u2591"));
            m.ok("key Enter");
        },
        bin("vistrel-install"));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Vistrel successfully installed!"), std::string::npos) << r.out;
    for (const char* f : {"vistrel", "vistrel-host", "vistrel.cfg", "README"})
        EXPECT_TRUE(fs::exists(run.dir.path() + "/vistrel/" + f)) << f << "\n" << r.out;
}

// Every page renders without a warning from man, and the pages of the programs on the machine
// name every setting the program itself lists (in its warning about a setting it does not
// know).
TEST_F(InstalledPackage, ManualPagesRenderAndNameEverySetting) {
    if (!have("man")) GTEST_SKIP() << "man is missing: make deps installs man-db";
    for (const char* page : {"man1/vistrel.1.gz", "man1/vistrel-host.1.gz",
                             "man1/vistrel-install.1.gz", "man5/vistrel.cfg.5.gz"}) {
        const std::string path = root_ + "/usr/share/man/" + page;
        const Shell warnings = shell("MANWIDTH=80 man --warnings -l " + path + " 2>&1 >/dev/null");
        EXPECT_EQ(warnings.code, 0) << page;
        EXPECT_EQ(warnings.out, "") << page;
    }
    RunOptions o;
    Folder here;
    o.cwd = here.path();
    o.env = {{"PC_NO_SUCH_SETTING", "1"}};
    const auto r = run_program(bin("vistrel"), o);
    const std::string said = "the settings are ";
    const size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string list = r.err.substr(at + said.size());
    list = list.substr(0, list.find('\n'));
    for (const char* page : {"man1/vistrel.1.gz", "man1/vistrel-install.1.gz"}) {
        const Shell text = shell("MANWIDTH=200 man -l " + root_ + "/usr/share/man/" + page);
        std::stringstream names(list);
        int count = 0;
        for (std::string name; std::getline(names, name, ',');) {
            name.erase(0, name.find_first_not_of(' '));
            name = name.substr(0, name.find(' ')); // the list may end in a remark
            ++count;
            // PC_COM2 ... PC_COM3 are named by the range PC_COM1 ... PC_COM4.
            const bool in_range = name.rfind("PC_COM", 0) == 0 &&
                                  (text.out.find("PC_COM1 ... PC_COM4") != std::string::npos ||
                                   text.out.find("PC_COM1 \u2026 PC_COM4") != std::string::npos);
            EXPECT_TRUE(in_range || text.out.find(name) != std::string::npos)
                << name << " is not in " << page;
        }
        EXPECT_GT(count, 10) << list;
    }
}

// The completion offers the options and kinds of line the installed programs' --help names.
TEST_F(InstalledPackage, BashCompletionFollowsThePrograms) {
    Folder here;
    // Completes the last of its arguments as bash would, with the installed completion.
    here.write("complete.sh", R"(. "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
f=$(complete -p "$1" | sed 's/.*-F \([^ ]*\).*/\1/')
"$f" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)");
    struct Case {
        const char* words; // the command line, the last word the one completed
        const char* offered;
    };
    const Case cases[] = {
        {"vistrel-host --li", "--line\n--list\n"},
        {"vistrel-host --line ''", "/dev/\nlisten:\nstdio\ntcp:\n"},
        {"vistrel-host --fault s", "silent:\n"},
        {"vistrel --", "--help\n--version\n"},
        {"vistrel-install --v", "--version\n"},
    };
    for (const Case& c : cases) {
        const Shell r =
            shell("PATH=" + root_ + "/usr/bin:$PATH bash " + here.path() + "/complete.sh " + root_ +
                  "/usr/share/bash-completion/completions/vistrel-host " + c.words);
        EXPECT_EQ(r.out, c.offered) << c.words;
    }
}

TEST_F(InstalledPackage, LintianFindsNoError) {
    if (!have("lintian")) GTEST_SKIP() << "lintian is missing: make deps installs it";
    const Shell l = shell("lintian --fail-on error " + deb_);
    EXPECT_EQ(l.code, 0) << l.out;
}

} // namespace
