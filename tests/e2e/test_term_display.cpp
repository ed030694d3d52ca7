// The terminal display in a real terminal (a tmux pane): the screen as the monitor sees it,
// in its colours, keys typed into the pane reaching the program as PC keys, mode 13h in half
// blocks, and the terminal's settings exactly as they were after every way the program ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "support/named_case.h"
#include "tmux_session.h"

using e2e::Folder;
using e2e::MonitorClient;
using e2e::TmuxSession;
using e2e::wait_file;

namespace {

// A program in a pane (the probe unless another is named): the pane's `stty -g` before and
// after it, its pid and exit code in files of `dir`.
std::string write_script(const Folder& dir, const std::string& env,
                         const std::string& program = PROBE_BIN) {
    const std::string& d = dir.path();
    dir.write("run.sh", "ulimit -c 0\n"
                        "cd '" +
                            d +
                            "'\n"
                            "stty -g > before\n"
                            "export PC_DISPLAY=term PC_MONITOR=unix:" +
                            d + "/mon.sock " + env +
                            "\n"
                            "'" +
                            program +
                            "' 2> err &\n"
                            "echo $! > pid\n"
                            "wait $!\n"
                            "echo $? > code\n"
                            "stty -g > after\n"
                            "echo FINISHED\n"
                            "exec sleep 600\n");
    return d + "/run.sh";
}

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string line;
    while (std::getline(ss, line))
        out.push_back(line);
    return out;
}

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The strings of the monitor's "lines" array (its escapes are those of JSON strings).
std::vector<std::string> json_lines(const std::string& reply) {
    std::vector<std::string> out;
    size_t p = reply.find("\"lines\":[");
    if (p == std::string::npos) return out;
    p += 9;
    while (p < reply.size() && reply[p] == '"') {
        std::string s;
        for (++p; p < reply.size() && reply[p] != '"'; ++p) {
            if (reply[p] == '\\' && p + 1 < reply.size()) {
                const char e = reply[++p];
                s.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            } else {
                s.push_back(reply[p]);
            }
        }
        out.push_back(s);
        ++p; // the closing quote
        if (p < reply.size() && reply[p] == ',') ++p;
    }
    return out;
}

std::string pane_stty(const TmuxSession& t) {
    std::string tty = t.command({"display-message", "-p", "-t", "t", "#{pane_tty}"});
    while (!tty.empty() && tty.back() == '\n')
        tty.pop_back();
    return e2e::run_capture({"stty", "-g", "-F", tty});
}

// The screen in the pane is the monitor's `screen`, centred in the larger terminal, in the
// adapter's colours; after the pane grows the screen is centred again.
TEST(TermDisplay, ShowsTheMonitorsScreenInItsColours) {
    Folder dir;
    TmuxSession t(write_script(dir, "TERM=tmux-256color COLORTERM=truecolor"), 100, 30);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("READY")) << t.capture();
    MonitorClient m(dir.path() + "/mon.sock");
    ASSERT_TRUE(m.connected());
    const auto want = json_lines(m.request("screen"));
    ASSERT_EQ(want.size(), 25u);
    const auto pane = split_lines(t.capture());
    ASSERT_GE(pane.size(), 27u);
    for (unsigned r = 0; r < 25; ++r) {
        const std::string& line = pane[r + 2];
        const std::string shown = line.size() > 10 ? line.substr(10) : "";
        EXPECT_EQ(line.substr(0, std::min<size_t>(10, line.size())),
                  std::string(std::min<size_t>(10, line.size()), ' '))
            << "row " << r;
        EXPECT_EQ(trim_right(shown), trim_right(want[r])) << "row " << r;
    }
    EXPECT_NE(want[2].find("\u263A\u263B\u2665\u263C\u25BA\u25B2 \u2554\u2550\u2557"),
              std::string::npos)
        << want[2];
    const std::string colours = t.capture(true);
    EXPECT_NE(colours.find("\x1b[38;2;255;255;85m\x1b[48;2;0;0;170mPROBE yellow on blue"),
              std::string::npos)
        << colours;
    EXPECT_NE(colours.find("\x1b[38;2;255;85;85mred on black"), std::string::npos) << colours;

    t.command({"resize-window", "-t", "t", "-x", "120", "-y", "35"});
    EXPECT_TRUE(t.wait_for("\n" + std::string(20, ' ') + "PROBE yellow on blue")) << t.capture();
    t.send_keys({"q"});
    EXPECT_EQ(wait_file(dir.path() + "/code"), "0\n");
}

struct TierCase {
    const char* name;
    const char* env;
    std::vector<std::string> sgr; // what capture-pane -e shows for the first line's colours
};
NAMED_CASE_PRINTER(TierCase, name)
class TermDisplayTiers : public ::testing::TestWithParam<TierCase> {};

TEST_P(TermDisplayTiers, NearestColoursOfTheTier) {
    Folder dir;
    TmuxSession t(write_script(dir, GetParam().env), 80, 25);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("READY")) << t.capture();
    const std::string colours = t.capture(true);
    for (const auto& s : GetParam().sgr)
        EXPECT_NE(colours.find(s + "PROBE yellow on blue"), std::string::npos) << colours;
    t.send_keys({"q"});
    EXPECT_EQ(wait_file(dir.path() + "/code"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tiers, TermDisplayTiers,
    ::testing::Values(
        TierCase{"truecolour_24bit",
                 "TERM=xterm COLORTERM=24bit",
                 {"\x1b[38;2;255;255;85m\x1b[48;2;0;0;170m"}},
        TierCase{"xterm256", "TERM=xterm-256color COLORTERM=", {"\x1b[38;5;227m\x1b[48;5;19m"}},
        // Debian's xterm: TERM=xterm and no COLORTERM, and 256 colours.
        TierCase{"plain_xterm", "TERM=xterm COLORTERM=", {"\x1b[38;5;227m\x1b[48;5;19m"}},
        TierCase{"ansi16", "TERM=linux COLORTERM=", {"\x1b[93m\x1b[44m"}}),
    testing_support::CaseName());

// What a program changes past the BIOS's cursor (text memory poked, a window scrolled, a
// colour of the DAC, the start address moved) is in the pane after the next frame, which
// draws only what changed.
struct ChangeCase {
    const char* name;
    const char* key;
    int row; // the pane's row that starts with `want`, or -1: `want` is in its colours
    const char* want;
};
NAMED_CASE_PRINTER(ChangeCase, name)
class TermDisplayChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(TermDisplayChanges, ShownInThePane) {
    const ChangeCase& c = GetParam();
    Folder dir;
    TmuxSession t(write_script(dir, "TERM=tmux-256color COLORTERM=truecolor"), 80, 25);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("READY")) << t.capture();
    auto shown = [&] {
        if (c.row < 0) return t.capture(true).find(c.want) != std::string::npos;
        const auto pane = split_lines(t.capture());
        return pane.size() > static_cast<size_t>(c.row) && pane[c.row].rfind(c.want, 0) == 0;
    };
    ASSERT_FALSE(shown()) << t.capture(c.row < 0);
    t.send_keys({c.key});
    bool seen = false;
    for (int i = 0; i < 200 && !(seen = shown()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(seen) << t.capture(c.row < 0);
    t.send_keys({"q"});
    EXPECT_EQ(wait_file(dir.path() + "/code"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Changes, TermDisplayChanges,
                         ::testing::Values(ChangeCase{"poked_text", "1", 12, "DIRECT"},
                                           ChangeCase{"bios_scroll", "2", 0, "red on black"},
                                           ChangeCase{"dac_colour", "3", -1,
                                                      "\x1b[48;2;0;170;0mPROBE yellow on blue"},
                                           ChangeCase{"start_address", "4", 0, "PAGE ONE"}),
                         testing_support::CaseName());

// Keys sent into the pane as a person types them arrive as the PC keys (AX of the BIOS
// read) a PC keyboard gives.
TEST(TermDisplay, KeysArriveAsPcKeys) {
    struct KeyCase {
        std::vector<std::string> keys;
        bool literal;
        const char* ax;
    };
    const KeyCase cases[] = {
        {{"a"}, false, "1E61"},          {{"Up"}, false, "4800"},    {{"F1"}, false, "3B00"},
        {{"F12"}, false, "8600"},        {{"C-c"}, false, "2E03"},   {{"BTab"}, false, "0F00"},
        {{"Escape"}, false, "011B"},     {{"M-x"}, false, "2D00"},   {{"C-Right"}, false, "7400"},
        {{"Home"}, false, "4700"},       {{"DC"}, false, "5300"},    {{"BSpace"}, false, "0E08"},
        {{"Enter"}, false, "1C0D"},      {{"\u00e9"}, true, "0082"}, {{"PageDown"}, false, "5100"},
        {{"C-]", "C-]"}, false, "1B1D"},
    };
    Folder dir;
    TmuxSession t(write_script(dir, "TERM=xterm-256color COLORTERM=truecolor"), 80, 25);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("READY")) << t.capture();
    unsigned n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys[0]);
        t.send_keys(c.keys, c.literal);
        ++n;
        EXPECT_TRUE(t.wait_for("key " + std::to_string(n) + ": " + c.ax)) << t.capture();
    }
    t.send_keys({"q"});
    EXPECT_EQ(wait_file(dir.path() + "/code"), "0\n");
}

// Mode 13h in upper-half blocks: the four quadrants in their DAC colours.
TEST(TermDisplay, Mode13hInHalfBlocks) {
    Folder dir;
    TmuxSession t(write_script(dir, "TERM=xterm-256color COLORTERM=truecolor"), 80, 30);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("READY")) << t.capture();
    t.send_keys({"g"});
    // The picture is drawn as it is written; each quadrant shows once it is complete.
    for (const char* c : {"\x1b[38;2;0;0;170m\x1b[48;2;0;0;170m\u2580",
                          "\x1b[38;2;0;170;0m\x1b[48;2;0;170;0m\u2580",
                          "\x1b[38;2;170;0;0m\x1b[48;2;170;0;0m\u2580",
                          "\x1b[38;2;255;255;85m\x1b[48;2;255;255;85m\u2580"})
        EXPECT_TRUE(t.wait_for(c, 10000, true)) << c << t.capture(true);
    // Centred at 4:3: 30 rows of two pixels, 80 columns.
    const auto pane = split_lines(t.capture());
    ASSERT_EQ(pane.size(), 30u);
    EXPECT_EQ(pane[0], [] {
        std::string s;
        for (int i = 0; i < 80; ++i)
            s += "\u2580";
        return s;
    }());
    t.send_keys({"t"});
    EXPECT_TRUE(t.wait_for("READY")) << t.capture();
    t.send_keys({"q"});
    EXPECT_EQ(wait_file(dir.path() + "/code"), "0\n");
}

// The half-block cells of a pane captured with its escapes: for each upper-half block, its
// column and the colours of its two pixels (0xRRGGBB), read from the SGR before it (256
// colours as xterm's palette, or 24-bit).
struct BlockCell {
    unsigned col;
    uint32_t top, bottom;
};
uint32_t xterm_colour(unsigned n) {
    static const unsigned cube[6] = {0, 95, 135, 175, 215, 255};
    if (n >= 232) {
        const unsigned g = 8 + 10 * (n - 232);
        return g << 16 | g << 8 | g;
    }
    if (n >= 16) {
        n -= 16;
        return cube[n / 36] << 16 | cube[n / 6 % 6] << 8 | cube[n % 6];
    }
    return 0xFFFFFFFF; // the terminal's own colours: never expected here
}
std::vector<BlockCell> block_cells(const std::string& line) {
    std::vector<BlockCell> cells;
    uint32_t fg = 0xFFFFFFFF, bg = 0xFFFFFFFF;
    unsigned col = 0;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            const size_t end = line.find('m', i);
            if (end == std::string::npos) break;
            std::vector<unsigned> p;
            std::stringstream ps(line.substr(i + 2, end - i - 2));
            for (std::string item; std::getline(ps, item, ';');)
                p.push_back(item.empty() ? 0 : static_cast<unsigned>(std::stoul(item)));
            for (size_t k = 0; k < p.size(); ++k) {
                uint32_t* target = p[k] == 38 ? &fg : p[k] == 48 ? &bg : nullptr;
                if (target && k + 2 < p.size() && p[k + 1] == 5) {
                    *target = xterm_colour(p[k + 2]);
                    k += 2;
                } else if (target && k + 4 < p.size() && p[k + 1] == 2) {
                    *target = p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4];
                    k += 4;
                } else if (p[k] == 0) {
                    fg = bg = 0xFFFFFFFF;
                }
            }
            i = end + 1;
            continue;
        }
        if (line.compare(i, 3, "\u2580") == 0) {
            cells.push_back({col, fg, bg});
            i += 3;
        } else {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        }
        ++col;
    }
    return cells;
}

double to_linear(uint32_t v8) {
    const double c = v8 / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double hue_of(double r, double g, double b) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    if (mx - mn < 1e-9) return -1;
    double h = mx == r   ? std::fmod((g - b) / (mx - mn), 6.0)
               : mx == g ? (b - r) / (mx - mn) + 2
                         : (r - g) / (mx - mn) + 4;
    h *= 60;
    return h < 0 ? h + 360 : h;
}

// A dark indigo ramp in half blocks, in a terminal that calls itself plain "xterm" (as
// Debian's xterm does) and in tmux's own 256 colours: each band, averaged over its cells as
// the eye averages them, keeps its hue; none falls to grey or black, as the 16 ANSI colours
// or the nearest palette colour alone would make them.
TEST(TermDisplay, DarkPictureKeepsItsHueIn256Colours) {
    for (const char* env : {"TERM=xterm COLORTERM=", "TERM=tmux-256color COLORTERM="}) {
        SCOPED_TRACE(env);
        Folder dir;
        TmuxSession t(write_script(dir, env), 80, 25);
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.wait_for("READY")) << t.capture();
        t.send_keys({"i"});
        {
            // The picture is drawn as it is written: wait for its last pixel.
            MonitorClient m(dir.path() + "/mon.sock");
            const std::string r = m.request("wait pixel 319 199 31 10000");
            ASSERT_NE(r.find("\"ok\":true"), std::string::npos) << r;
        }
        // Bands: 16 of 20 pixels in 320, the picture 64 cells wide from column 8. Look until
        // the pane shows the whole picture: the same twice running (bounded).
        std::vector<double> sum[16];
        std::string last;
        for (int tries = 0; tries < 100; ++tries) {
            const std::string pane = t.capture(true);
            if (pane != last) {
                last = pane;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            for (auto& v : sum)
                v.assign(4, 0.0);
            for (const std::string& line : split_lines(pane))
                for (const BlockCell& c : block_cells(line)) {
                    if (c.col < 8 || c.col >= 72) continue;
                    const unsigned band = (c.col - 8) * 16 / 64;
                    for (uint32_t px : {c.top, c.bottom}) {
                        if (px == 0xFFFFFFFF) continue;
                        sum[band][0] += to_linear(px >> 16 & 0xFF);
                        sum[band][1] += to_linear(px >> 8 & 0xFF);
                        sum[band][2] += to_linear(px & 0xFF);
                        sum[band][3] += 1;
                    }
                }
            if (sum[15][3] > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (unsigned band = 0; band < 16; ++band) {
            ASSERT_GT(sum[band][3], 0) << "band " << band << "\n" << t.capture(true);
            const unsigned b6 = 4 + band * 3;
            const uint32_t want[3] = {b6 / 3 * 255 / 63, b6 / 6 * 255 / 63, b6 * 255 / 63};
            const double r = sum[band][0] / sum[band][3], g = sum[band][1] / sum[band][3],
                         b = sum[band][2] / sum[band][3];
            const double h = hue_of(r, g, b);
            const double wh = hue_of(to_linear(want[0]), to_linear(want[1]), to_linear(want[2]));
            ASSERT_GE(h, 0) << "band " << band << " is grey";
            EXPECT_LT(std::min(std::fabs(h - wh), 360 - std::fabs(h - wh)), 40) << "band " << band;
            // As bright as the band, within a third.
            const double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            const double wl = 0.2126 * to_linear(want[0]) + 0.7152 * to_linear(want[1]) +
                              0.0722 * to_linear(want[2]);
            EXPECT_NEAR(lum, wl, wl / 3 + 0.002) << "band " << band;
        }
        t.send_keys({"q"});
        EXPECT_EQ(wait_file(dir.path() + "/code"), "0\n");
    }
}

// Every way out leaves the terminal's settings exactly as they were.
struct EndCase {
    const char* name;
    std::vector<std::string> keys; // sent into the pane, or
    int signal;                    // sent to the program
    const char* code;
};
NAMED_CASE_PRINTER(EndCase, name)
class TermDisplayEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(TermDisplayEnds, TerminalSettingsAsBefore) {
    const EndCase& c = GetParam();
    Folder dir;
    // The program's own handler of a fatal signal is what is tested, not the sanitizer's.
    TmuxSession t(write_script(dir, "TERM=xterm-256color ASAN_OPTIONS=handle_segv=0"), 80, 25);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("READY")) << t.capture();
    const std::string before = wait_file(dir.path() + "/before");
    ASSERT_FALSE(before.empty());
    EXPECT_NE(pane_stty(t), before); // raw while the display has the terminal
    if (c.signal) {
        const int pid = std::stoi(wait_file(dir.path() + "/pid"));
        ASSERT_EQ(kill(pid, c.signal), 0);
    } else {
        for (const auto& k : c.keys)
            t.send_keys({k});
    }
    EXPECT_EQ(wait_file(dir.path() + "/code"), std::string(c.code) + "\n");
    EXPECT_EQ(wait_file(dir.path() + "/after"), before);
    ASSERT_TRUE(t.wait_for("FINISHED")) << t.capture();
    if (c.signal != SIGSEGV && std::string(c.name) != "fatal_signal_inside") {
        // Back on the normal screen, the program's last text screen written out.
        EXPECT_NE(t.capture().find("PROBE yellow on blue"), std::string::npos) << t.capture();
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, TermDisplayEnds,
                         ::testing::Values(EndCase{"normal_end", {"q"}, 0, "0"},
                                           EndCase{"exit_code", {"x"}, 0, "7"},
                                           EndCase{"sigterm", {}, SIGTERM, "143"},
                                           EndCase{"sigint", {}, SIGINT, "130"},
                                           EndCase{"sighup", {}, SIGHUP, "129"},
                                           EndCase{"host_escape_q", {"C-]", "q"}, 0, "143"},
                                           EndCase{"fatal_signal_inside", {"k"}, 0, "139"},
                                           EndCase{"fatal_signal_sent", {}, SIGSEGV, "139"}),
                         testing_support::CaseName());

// What the log and the program's standard error say while the display has the terminal is
// written out after the terminal is restored: the display's own line with the host escape
// comes first.
TEST(TermDisplay, LogHeldAndWrittenAfterwards) {
    Folder dir;
    TmuxSession t(write_script(dir, "TERM=xterm-256color"), 80, 25);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("READY")) << t.capture();
    EXPECT_EQ(read_file(dir.path() + "/err").find("screenshot written"), std::string::npos);
    t.send_keys({"C-]", "s"});
    t.send_keys({"q"});
    EXPECT_EQ(wait_file(dir.path() + "/code"), "0\n");
    const std::string err = read_file(dir.path() + "/err");
    const size_t help = err.find("pc: the terminal display: Ctrl-] then: q quit");
    const size_t shot = err.find("pc: screenshot written to screenshot-");
    EXPECT_NE(help, std::string::npos) << err;
    EXPECT_NE(shot, std::string::npos) << err;
    EXPECT_LT(help, shot) << err;
}

// The code points of a line of UTF-8.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n && i + k < s.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// The installer's arrow pointer in the terminal: the cell its tip is in shows a block of
// quarter cells, and none of its cells shows the box-drawing character of a borrowed code.
TEST(TermDisplay, InstallersArrowAsQuarterBlocks) {
    Folder dir;
    TmuxSession t(
        write_script(dir, "TERM=xterm-256color COLORTERM=truecolor PC_VIDEO=vga", INSTALL_BIN), 80,
        25);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("Reject")) << t.capture();
    MonitorClient m(dir.path() + "/mon.sock");
    ASSERT_TRUE(m.connected());
    // Tip on pixel 3 of column 25, scan line 5 of row 2: over blanks.
    ASSERT_NE(m.request("mouse 203 37").find("\"ok\":true"), std::string::npos);
    std::vector<std::u32string> rows;
    bool tip_is_block = false;
    // What tmux shows follows the machine's screen a frame or two later: look (bounded).
    for (int i = 0; i < 200 && !tip_is_block; ++i) {
        rows.clear();
        for (const auto& line : split_lines(t.capture()))
            rows.push_back(decode(line));
        tip_is_block = rows.size() > 2 && rows[2].size() > 25 && rows[2][25] >= U'\u2580' &&
                       rows[2][25] <= U'\u259F';
        if (!tip_is_block) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(tip_is_block) << t.capture();
    for (unsigned r = 2; r < 5 && r < rows.size(); ++r)
        for (unsigned c = 25; c < 28 && c < rows[r].size(); ++c)
            EXPECT_FALSE(rows[r][c] >= U'\u2550' && rows[r][c] <= U'\u256C') << c << "," << r;
    t.send_keys({"r"});
    EXPECT_EQ(wait_file(dir.path() + "/code"), "0\n");
}

} // namespace
