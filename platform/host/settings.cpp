/*
 * Reads the settings from environment variables into the machine configuration and prints the same
 * settings as documentation. One table pairs the help texts of a variable with the parser of its
 * value, so that reading, listing and printing draw on the same rows. Reading walks the table in
 * order and stops at the first value a parser refuses, then works out the display and the font
 * folder if they were not given. The Markdown, plain text and roff printers lay out the same rows,
 * each with its own escaping.
 */
#include "platform/host/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/installed_paths.h"
#include "platform/host/line_backend.h"

namespace vpc {

namespace {

// Parses a setting's value (set and not empty, unless the setting takes an empty one) into
// the configuration; `index` counts within a numbered family (PC_COM1 is 0). False with
// `error` saying what to set, the variable named.
using Parse = bool (*)(const std::string& name, unsigned index, const std::string& value,
                       MachineConfig& cfg, std::string& error);

// One row of the table. The texts come from a function rather than a stored value, so that those
// built from the line backends are made when asked for and not while static objects are being set
// up. The table fills the fields by position, so their order matters.
struct Setting {
    SettingRow (*row)();
    // More than one: the variables are the name followed by 1 ... count (PC_COM1 ... 4).
    unsigned count = 1;
    // Set but empty is a setting too: the parser says what belongs there.
    bool empty_is_set = false;
    Parse parse;
};

// Picks one of `names` for the value; false with the list of them.
template <typename T, size_t N>
bool one_of(const std::string& name, const std::string& value, const char* const (&names)[N],
            const T (&kinds)[N], T& out, const char* what, std::string& error) {
    // `names` and `kinds` run in parallel, and sharing N makes the compiler refuse arrays of
    // different lengths. The match is exact, case included, and `out` is left alone when nothing
    // matches.
    for (size_t i = 0; i < N; ++i) {
        if (value == names[i]) {
            out = kinds[i];
            return true;
        }
    }
    std::string list;
    // Joins the names with commas and puts "or" before the last: "sdl, term or none".
    for (size_t i = 0; i < N; ++i)
        list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + names[i];
    error = name + "=" + value + " is not " + what + ": use " + list;
    return false;
}

bool parse_display(const std::string& name, unsigned, const std::string& v, MachineConfig& cfg,
                   std::string& error) {
    // An empty value gets this far only because the table marks this setting as one that takes it.
    if (v.empty()) {
        error = name + " is set but empty: use sdl (a window), term (this terminal) or none "
                       "(headless), or unset it to choose by the display and the terminal";
        return false;
    }
    static const char* const names[] = {"sdl", "term", "none"};
    static const DisplayKind kinds[] = {DisplayKind::Sdl, DisplayKind::Term, DisplayKind::None};
    return one_of(name, v, names, kinds, cfg.display, "a display", error);
}

// The value is parsed only to check it: the result is dropped and the text itself is kept, to be
// parsed again where the line is used. An empty value is checked here too. `index` starts at 0, so
// PC_COM3 fills com[2].
bool parse_com(const std::string& name, unsigned index, const std::string& v, MachineConfig& cfg,
               std::string& error) {
    LineSpec spec;
    std::string why;
    if (!parse_line_spec(v, spec, why)) {
        error = name + "=" + v + ": " + why;
        return false;
    }
    cfg.com[index] = v;
    return true;
}

bool parse_monitor(const std::string& name, unsigned, const std::string& v, MachineConfig& cfg,
                   std::string& error) {
    // A size of 5 is "unix:" with no path after it.
    if (v.rfind("unix:", 0) != 0 || v.size() == 5) {
        error = name + "=" + v + " must be unix:PATH (a control socket to create)";
        return false;
    }
    // Only the path is kept, without the "unix:" in front.
    cfg.monitor = v.substr(5);
    return true;
}

bool parse_video(const std::string& name, unsigned, const std::string& v, MachineConfig& cfg,
                 std::string& error) {
    static const char* const names[] = {"vga", "mcga", "ega", "cga", "mda"};
    static const VideoKind kinds[] = {VideoKind::Vga, VideoKind::Mcga, VideoKind::Ega,
                                      VideoKind::Cga, VideoKind::Mda};
    return one_of(name, v, names, kinds, cfg.video, "an adapter", error);
}

bool parse_mouse(const std::string& name, unsigned, const std::string& v, MachineConfig& cfg,
                 std::string& error) {
    // Only these exact words pass; "ON" or "1" is refused.
    if (v != "on" && v != "off") {
        error = name + "=" + v + " must be on or off";
        return false;
    }
    cfg.mouse = v == "on";
    return true;
}

bool parse_desqview(const std::string&, unsigned, const std::string& v, MachineConfig& cfg,
                    std::string&) {
    // Any value other than "1" gives false, without an error.
    cfg.desqview = v == "1";
    return true;
}

bool parse_drive_c(const std::string& name, unsigned, const std::string& v, MachineConfig& cfg,
                   std::string& error) {
    // stat() follows symbolic links, so a link to a folder is accepted.
    struct stat st {};
    const bool exists = ::stat(v.c_str(), &st) == 0;
    if (!exists || !S_ISDIR(st.st_mode)) {
        // errno is read only when stat() failed, and before another call could change it.
        const std::string why = exists ? "it is not a folder" : std::strerror(errno);
        error = name + "=" + v + " cannot be drive C: (" + why +
                "): create the folder, or set PC_DRIVE_C to the folder that holds the "
                "program's files (unset, drive C: is the current directory)";
        return false;
    }
    // Kept as given: a relative path stays relative to the current directory.
    cfg.drive_c = v;
    return true;
}

// Taken without looking at the folder, unlike PC_DRIVE_C.
bool parse_font_dir(const std::string&, unsigned, const std::string& v, MachineConfig& cfg,
                    std::string&) {
    cfg.font_dir = v;
    return true;
}

bool parse_log(const std::string&, unsigned, const std::string& v, MachineConfig& cfg,
               std::string&) {
    cfg.log_path = v;
    return true;
}

// The run reads these two itself before the machine is made (a recording starts with it, a
// replay makes the machine the recording names): here they are only known.
bool parse_session_file(const std::string&, unsigned, const std::string&, MachineConfig&,
                        std::string&) {
    return true;
}

// The window and the terminal display read these two themselves when they open; here the
// value is checked, so that a misspelt one stops the start rather than being passed over.
bool parse_scale(const std::string& name, unsigned, const std::string& v, MachineConfig&,
                 std::string& error) {
    if (v == "integer") return true;
    error = name + "=" + v +
            " is not a scale: use integer (whole multiples), or unset it for "
            "the aspect-correct scale";
    return false;
}

bool parse_term_graphics(const std::string& name, unsigned, const std::string& v, MachineConfig&,
                         std::string& error) {
    if (v == "blocks" || v == "sixel" || v == "kitty") return true;
    error = name + "=" + v +
            " is not a way to show pictures: use blocks, sixel or kitty, or "
            "unset it to ask the terminal";
    return false;
}

// Builds the help for PC_COM1 and the others from the backends' own lists, so a kind or an option
// added there shows up here without a change.
std::string com_values() {
    std::string s = "a line: ";
    bool first = true;
    for (const LineKind& k : line_kinds()) {
        // Kinds that are not marked as listed stay out of the help.
        if (!k.listed) continue;
        s += std::string(first ? "" : ", ") + "`" + k.synopsis + "`";
        first = false;
    }
    s += "; options after commas:";
    first = true;
    // By value, because the owner in front is cut off below.
    for (std::string o : line_option_usages()) {
        // A backend's own option: "(tcp:) reconnect" reads "`,reconnect` (tcp:)".
        std::string owner;
        if (o.starts_with('(')) {
            owner = " " + o.substr(0, o.find(' '));
            o = o.substr(o.find(' ') + 1);
        }
        s += std::string(first ? " " : ", ") + "`," + o + "`" + owner;
        first = false;
    }
    return s;
}

// The order here is the order of the help and of the checks, so with two bad values the earlier
// row's error is the one reported. After the texts come the number of variables, whether an empty
// value counts as set, and the parser.
const Setting kSettings[] = {
    {[] {
         return SettingRow{"PC_DISPLAY", "`sdl` (a window), `term` (this terminal), `none`",
                           "where the screen is shown",
                           "`sdl` with a display, else `term` on a terminal, else `none`",
                           "PC_DISPLAY=none"};
     },
     1, true, parse_display},
    {[] {
         // variable() takes the single names from this text, so a family must be written as its
         // first variable, number included, then a blank.
         return SettingRow{"PC_COM1 … PC_COM4", com_values(),
                           "the line behind the UART at COM1 … COM4", "no UART at that address",
                           "PC_COM1=listen:7000"};
     },
     4, true, parse_com},
    {[] {
         return SettingRow{"PC_MONITOR", "`unix:PATH`",
                           "a control socket for scripts and tests (the monitor)", "none",
                           "PC_MONITOR=unix:/tmp/pc.sock"};
     },
     1, false, parse_monitor},
    {[] {
         return SettingRow{"PC_VIDEO", "`vga`, `mcga`, `ega`, `cga`, `mda`", "the video adapter",
                           "`vga`", "PC_VIDEO=ega"};
     },
     1, false, parse_video},
    {[] {
         return SettingRow{"PC_MOUSE", "`on`, `off`", "whether a mouse driver is resident", "`on`",
                           "PC_MOUSE=off"};
     },
     1, false, parse_mouse},
    {[] {
         return SettingRow{"PC_DESQVIEW", "`1`", "the set-date probe answers as under DESQview",
                           "off", "PC_DESQVIEW=1"};
     },
     1, false, parse_desqview},
    {[] {
         return SettingRow{"PC_DRIVE_C", "a host folder",
                           "the folder behind drive C:", "the current directory",
                           "PC_DRIVE_C=$HOME/dos"};
     },
     1, false, parse_drive_c},
    {[] {
         return SettingRow{"PC_FONT_DIR", "a folder of PSF console fonts",
                           "where the ROM fonts are read from",
                           "the fonts installed with the program (`../share/vistrel/fonts`), else "
                           "`/usr/share/consolefonts`",
                           "PC_FONT_DIR=/usr/share/consolefonts"};
     },
     1, false, parse_font_dir},
    {[] {
         return SettingRow{
             "PC_LOG", "a file", "the platform's own log (the lines that begin `pc:`)",
             "standard error (held while `term` has the terminal)", "PC_LOG=/tmp/pc.log"};
     },
     1, false, parse_log},
    {[] {
         return SettingRow{"PC_RECORD", "a file",
                           "the whole session recorded into it (lines, keys, pointer, the end)",
                           "not recorded", "PC_RECORD=run.jsonl"};
     },
     1, false, parse_session_file},
    {[] {
         return SettingRow{"PC_REPLAY", "a file `PC_RECORD` wrote",
                           "that session replayed on the virtual clock and held to its recording: "
                           "exit code 0 the same, 75 not",
                           "the program runs as usual", "PC_REPLAY=run.jsonl"};
     },
     1, false, parse_session_file},
    {[] {
         return SettingRow{"PC_SCALE", "`integer`: whole multiples of the adapter's pixels",
                           "how the window and the terminal's images scale the picture",
                           "aspect-correct (mode 13h at 4:3)", "PC_SCALE=integer"};
     },
     1, false, parse_scale},
    {[] {
         return SettingRow{"PC_TERM_GRAPHICS",
                           "`blocks` (half blocks), `sixel`, `kitty` (pixel-exact images)",
                           "how the terminal display shows mode 13h",
                           "what the terminal answers: `kitty` if it takes the kitty graphics "
                           "protocol, `sixel` if its device attributes include 4, else `blocks`",
                           "PC_TERM_GRAPHICS=blocks"};
     },
     1, false, parse_term_graphics},
};

// The name of the variable with index `i`. In "PC_COM1 … PC_COM4" the first blank is at 7, so the
// first 6 characters, "PC_COM", are kept, and index 2 gives "PC_COM3". A setting with a single
// variable uses its name unchanged.
std::string variable(const Setting& s, const SettingRow& row, unsigned i) {
    if (s.count == 1) return row.name;
    // The family's name is its first variable without the number: "PC_COM1 … PC_COM4".
    return row.name.substr(0, row.name.find(' ') - 1) + std::to_string(i + 1);
}

// The texts in the table carry Markdown's code marks, which plain text and roff would show as they
// are.
std::string without_backquotes(std::string s) {
    std::erase(s, '`');
    return s;
}

// `text` split into lines of at most `width` columns (counting UTF-8 characters), at blanks.
std::vector<std::string> wrap(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t cols = 0;
    // Counts the bytes that do not continue a UTF-8 character, so "…", three bytes long, is one
    // column.
    auto columns = [](const std::string& w) {
        size_t n = 0;
        for (unsigned char c : w)
            n += (c & 0xC0) != 0x80;
        return n;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        const size_t w = columns(word);
        // The 1 is the blank before the word. At width 10, "values: vga mcga" breaks after
        // "values:" since 7 + 1 + 3 is 11, and "vga mcga" fits with 8. A word wider than the line
        // is not cut: it gets a line of its own.
        if (!line.empty() && cols + 1 + w > width) {
            lines.push_back(line);
            line.clear();
            cols = 0;
        }
        line += (line.empty() ? "" : " ") + word;
        cols += (cols == 0 ? 0 : 1) + w;
        // Steps over the blank; after the last word this passes the end of the text and stops the
        // loop.
        at = end + 1;
    }
    // The last line is still open when the words run out. An empty text gives no lines at all.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A bare bar would end the table cell, so "a|b" becomes "a\|b".
std::string markdown_cell(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// Escapes a text for a manual page. A backslash would start a roff escape, and a bare hyphen may
// be set as a typographic one, which no longer works when an option or a path is copied from the
// page. Other bytes pass unchanged, UTF-8 included.
std::string roff_text(const std::string& s) {
    std::string out;
    for (char c : without_backquotes(s)) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A line beginning with a dot or an apostrophe would be read as a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

} // namespace

// One row for each entry of the table, so a family such as PC_COM1 to PC_COM4 is a single row;
// setting_names() gives its variables one by one.
std::vector<SettingRow> setting_rows() {
    std::vector<SettingRow> rows;
    for (const Setting& s : kSettings)
        rows.push_back(s.row());
    return rows;
}

std::vector<std::string> setting_names() {
    std::vector<std::string> names;
    for (const Setting& s : kSettings) {
        const SettingRow row = s.row();
        for (unsigned i = 0; i < s.count; ++i)
            names.push_back(variable(s, row, i));
    }
    return names;
}

// On false, `cfg` keeps what the rows before the bad one have set, so it should not be used.
// Settings that are not given leave the caller's values in place, apart from the display and the
// font folder, which get a default of their own here.
bool settings_from_environment(MachineConfig& cfg, std::string& error) {
    bool display_set = false;
    for (const Setting& s : kSettings) {
        const SettingRow row = s.row();
        for (unsigned i = 0; i < s.count; ++i) {
            const std::string name = variable(s, row, i);
            const char* v = std::getenv(name.c_str());
            // An empty value counts as unset, except where the parser wants to see it: PC_DISPLAY
            // and the COM lines.
            if (!v || (!*v && !s.empty_is_set)) continue;
            if (!s.parse(name, i, v, cfg, error)) return false;
            // The display's row is recognised by its parser. It matters only after a successful
            // parse, as a failed one has already returned.
            display_set = display_set || s.parse == parse_display;
        }
    }
    // PC_FONT_DIR unset: the fonts installed with the program, else the system's console fonts.
    if (const char* f = std::getenv("PC_FONT_DIR"); !f || !*f)
        if (const std::string installed = installed_font_dir(); !installed.empty())
            cfg.font_dir = installed;
    // Without PC_DISPLAY, a window is chosen if X or Wayland is announced by a variable that is
    // not empty.
    if (!display_set) {
        const char* x = std::getenv("DISPLAY");
        const char* w = std::getenv("WAYLAND_DISPLAY");
        const bool window = (x && *x) || (w && *w);
        // The terminal display needs both standard input and output to be a terminal, so a run
        // with its output piped away gets no display.
        cfg.display = window ? DisplayKind::Sdl
                             : (isatty(0) && isatty(1) ? DisplayKind::Term : DisplayKind::None);
    }
    return true;
}

// Only the name gets its backquotes here, as the other texts bring their own. The examples are not
// part of this table.
std::string settings_markdown() {
    std::string s = "| Variable | Meaning | Values | Default |\n|---|---|---|---|\n";
    for (const SettingRow& r : setting_rows())
        s += "| `" + r.name + "` | " + markdown_cell(r.meaning) + " | " + markdown_cell(r.values) +
             " | " + markdown_cell(r.fallback) + " |\n";
    return s;
}

// Lays the settings out in two columns: names on the left, and the texts from `column` on, within
// `width` columns in all.
std::string settings_text(int column, int width) {
    const size_t col = static_cast<size_t>(column);
    // Compared before subtracting, so the unsigned result cannot wrap when the width is smaller
    // than the column. The text gets at least 20 columns: 23 and 92 leave 69, while 23 and 30 give
    // 20.
    const size_t room = static_cast<size_t>(width) > col + 20 ? width - col : 20;
    const std::string in(col, ' ');
    std::string s;
    for (const SettingRow& r : setting_rows()) {
        std::vector<std::string> lines;
        // Wrapped one by one, so that each part starts on a new line.
        for (const std::string& part : {r.meaning, "values: " + r.values, "unset: " + r.fallback})
            for (std::string& l : wrap(without_backquotes(part), room))
                lines.push_back(std::move(l));
        // Not wrapped, so that the example stays in one piece.
        if (!r.example.empty()) lines.push_back("e.g. " + r.example);
        std::string head = "  " + r.name;
        // "PC_COM1 … PC_COM4" counts the ellipsis as one column.
        size_t head_cols = 0;
        for (unsigned char c : head)
            head_cols += (c & 0xC0) != 0x80;
        // The name needs at least one blank before the text. "  PC_COM1 … PC_COM4" takes 19
        // columns, so it fits before column 23, but at column 19 it would get a line of its own
        // and the text would start below it.
        if (head_cols + 1 > col) {
            s += head + "\n";
            head.clear();
            head_cols = 0;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            // The first line is padded from the end of the name to the column. If the name has its
            // own line, the first line is indented like the rest.
            s += (i == 0 && !head.empty() ? head + std::string(col - head_cols, ' ') : in) +
                 lines[i] + "\n";
        }
    }
    return s;
}

// Each setting becomes a tagged paragraph (.TP) with its name in bold.
std::string settings_roff() {
    std::string s;
    for (const SettingRow& r : setting_rows()) {
        s += ".TP\n.B " + roff_text(r.name) + "\n" + roff_text(r.meaning) + ": " +
             roff_text(r.values) + ".\nUnset: " + roff_text(r.fallback) + ".\n";
        // .BR sets its arguments in bold and roman by turns and joins them, so the example is bold
        // and the full stop after it is not. A blank inside an example would split it into two
        // arguments; the table's examples have none.
        if (!r.example.empty()) s += "For example\n.BR " + roff_text(r.example) + " .\n";
    }
    return s;
}

// The entry point of a small command: with no argument it prints the Markdown table. Returns 0
// when the text was written, 1 when the output stream reports an error and 2 for an unknown option
// or more than one argument.
int print_settings(int argc, char** argv, std::FILE* out, std::FILE* err) {
    const std::string how = argc > 1 ? argv[1] : "--markdown";
    std::string text;
    if (argc <= 2 && how == "--markdown")
        text = settings_markdown();
    else if (argc <= 2 && how == "--text")
        text = settings_text(23, 92);
    else if (argc <= 2 && how == "--roff")
        text = settings_roff();
    else {
        std::fprintf(err,
                     "%s: give one of --markdown (the README's table), --text (as --help "
                     "shows it) or --roff (for a manual page)\n",
                     argv[0]);
        return 2;
    }
    // Written by length and not as a format, so a percent sign in the texts has no effect.
    std::fwrite(text.data(), 1, text.size(), out);
    return std::ferror(out) ? 1 : 0;
}

} // namespace vpc
