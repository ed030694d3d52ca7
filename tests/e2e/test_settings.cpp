// The machine's settings as a person meets them: the README's table is what the settings
// printer prints, --help names every setting, a documented setting draws no warning, and a
// setting set to something unusable (or to nothing) stops the start saying what to use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "program_runner.h"

using e2e::Folder;
using e2e::run_program;
using e2e::RunOptions;

namespace {

std::string readme_settings_table() {
    std::ifstream in(VISTREL_SOURCE_DIR "/README.md");
    std::string line, table;
    bool in_section = false;
    while (std::getline(in, line)) {
        if (line.starts_with("## ")) in_section = line == "## The machine's environment";
        if (!in_section) continue;
        if (line.starts_with("|"))
            table += line + "\n";
        else if (!table.empty())
            break;
    }
    return table;
}

std::vector<std::string> names_in(const std::string& markdown) {
    // Each row's first cell: `PC_DISPLAY`, or `PC_COM1 … PC_COM4`.
    std::vector<std::string> names;
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('`');
        if (!line.starts_with("| `") || a == std::string::npos) continue;
        names.push_back(line.substr(a + 1, line.find('`', a + 1) - a - 1));
    }
    return names;
}

TEST(Settings, ReadmeTableIsWhatTheProgramPrints) {
    RunOptions opt;
    opt.args = {"--markdown"};
    const auto r = run_program(VISTREL_SETTINGS_BIN, opt);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string readme = readme_settings_table();
    ASSERT_FALSE(readme.empty()) << "no table under '## The machine's environment'";
    EXPECT_EQ(readme, r.out) << "regenerate the README's table with vistrel-settings --markdown";
    // The documented settings that once drew a warning are rows of it.
    const auto names = names_in(r.out);
    for (const char* want : {"PC_DISPLAY", "PC_SCALE", "PC_TERM_GRAPHICS", "PC_COM1 … PC_COM4"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

TEST(Settings, HelpNamesEverySettingAndTheDisplayKeys) {
    RunOptions table_opt;
    table_opt.args = {"--markdown"};
    const auto table = run_program(VISTREL_SETTINGS_BIN, table_opt);
    RunOptions opt;
    opt.args = {"--help"};
    const auto help = run_program(VISTREL_BIN, opt);
    ASSERT_EQ(help.code, 0);
    for (const std::string& name : names_in(table.out))
        EXPECT_NE(help.out.find("  " + name + " "), std::string::npos) << name << "\n" << help.out;
    for (const char* key : {"Alt+Enter", "Ctrl+Alt+S", "Ctrl-] then q"})
        EXPECT_NE(help.out.find(key), std::string::npos) << key;
}

TEST(Settings, PrinterRefusesWhatItDoesNotKnow) {
    RunOptions opt;
    opt.args = {"--html"};
    const auto r = run_program(VISTREL_SETTINGS_BIN, opt);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--markdown"), std::string::npos) << r.err;
}

// A value for each documented setting: none of them is warned about, and the run goes on to
// the program (which finds no configuration file here).
TEST(Settings, DocumentedSettingsDrawNoWarning) {
    Folder dir;
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env = {{"PC_SCALE", "integer"},
               {"PC_TERM_GRAPHICS", "blocks"},
               {"PC_VIDEO", "vga"},
               {"PC_MOUSE", "off"},
               {"PC_DESQVIEW", "1"},
               {"PC_COM2", "none"},
               {"PC_LOG", dir.path() + "/pc.log"}};
    const auto r = run_program(VISTREL_BIN, opt);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.find("not a setting"), std::string::npos) << r.err;
}

struct RefusedCase {
    const char* name;
    const char* variable;
    const char* value;
    const char* err_has;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) {
    return os << c.name;
}

class SettingRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SettingRefused, StartStopsSayingWhatToUse) {
    const RefusedCase& c = GetParam();
    Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n9600\n0\n");
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env = {{c.variable, c.value}};
    const auto r = run_program(VISTREL_BIN, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 70) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingRefused,
    ::testing::Values(
        RefusedCase{"display_empty", "PC_DISPLAY", "",
                    "pc: PC_DISPLAY is set but empty: use sdl (a window), term (this terminal) "
                    "or none (headless), or unset it"},
        RefusedCase{"display_unknown", "PC_DISPLAY", "hologram",
                    "pc: PC_DISPLAY=hologram is not a display: use sdl, term or none"},
        RefusedCase{"scale", "PC_SCALE", "2x", "pc: PC_SCALE=2x is not a scale: use integer"},
        RefusedCase{"term_graphics", "PC_TERM_GRAPHICS", "ascii",
                    "pc: PC_TERM_GRAPHICS=ascii is not a way to show pictures: use blocks, "
                    "sixel or kitty"},
        RefusedCase{"video", "PC_VIDEO", "hercules",
                    "pc: PC_VIDEO=hercules is not an adapter: use vga, mcga, ega, cga or mda"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace

namespace {

// A DISPLAY at which no X server runs: the log says so and what to do, and the program runs
// on headless.
TEST(Settings, DisplayWithoutAnXServerIsSaid) {
    int n = 4711;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        ++n;
    const std::string display = ":" + std::to_string(n);
    Folder dir;
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env = {{"PC_DISPLAY", "sdl"}, {"DISPLAY", display}};
    const auto r = run_program(VISTREL_BIN, opt);
    EXPECT_EQ(r.code, 1) << r.err; // on to the program, which finds no vistrel.cfg
    EXPECT_NE(r.err.find("pc: the window cannot be opened (no X server answered at DISPLAY=" +
                         display + ": start one there"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("or use PC_DISPLAY=term (this terminal) or PC_DISPLAY=none"),
              std::string::npos)
        << r.err;
}

} // namespace
