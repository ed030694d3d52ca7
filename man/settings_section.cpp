// Writes the manual pages' ENVIRONMENT section (scdoc) from the machine's own description of
// its settings, so that the pages list every PC_ setting the built programs know, in the words
// of their --help. Run by the build; not installed.
//
// The rows come from one place, setting_rows(): today it reads the settings out of the usage
// text the programs print (and the lines out of the table of line backends); where the
// platform has a table of its settings, setting_rows() returns that table's rows instead.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/line_backend.h"
#include "platform/host/usage.h"

namespace {

struct SettingRow {
    std::string name;    // PC_DISPLAY
    std::string what;    // what it sets and its values
    std::string example; // PC_DISPLAY=none, or empty
};

// The usage text as a program prints it for --help.
std::string usage_text() {
    static const vpc::ProgramUsage usage = {"vistrel", "", "", ""};
    char arg0[] = "vistrel", arg1[] = "--help";
    char* argv[] = {arg0, arg1, nullptr};
    std::FILE* capture = std::tmpfile();
    if (!capture) return "";
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(::fileno(capture), 1);
    vpc::answer_usage_request(2, argv, usage);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;)
        text.push_back(static_cast<char>(c));
    std::fclose(capture);
    return text;
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Settings the usage text does not name yet, read by the displays themselves.
const SettingRow kNotInUsage[] = {
    {"PC_SCALE",
     "integer: the window scales by whole multiples (unset: aspect-correct, mode 13h "
     "at 4:3)",
     "PC_SCALE=integer"},
    {"PC_TERM_GRAPHICS",
     "how the terminal display shows mode 13h: blocks (half blocks), sixel or kitty "
     "(pixel-exact images); unset, what the terminal answers decides",
     "PC_TERM_GRAPHICS=blocks"},
};

// Every setting of the machine with what it does and an example. The one place to read them
// from: the settings table once the platform has one.
std::vector<SettingRow> setting_rows() {
    std::vector<SettingRow> rows;
    rows.push_back({"PC_COM1 ... PC_COM4",
                    "the line behind the UART at COM1 ... COM4; unset, there is none", ""});
    const std::string text = usage_text();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const bool row = line.rfind("  PC_", 0) == 0 && line.rfind("  PC_COM1 ", 0) != 0;
        const bool continued = !rows.empty() && line.rfind("       ", 0) == 0 &&
                               trim(line).rfind("PC_", 0) == 0 && rows.size() > 1;
        if (!row && !continued) continue;
        std::string body = row ? line.substr(2) : trim(line);
        std::string name;
        if (row) {
            name = body.substr(0, body.find(' '));
            body = trim(body.substr(name.size()));
        }
        // The example is the last word when it sets a PC_ variable.
        std::string example;
        const size_t last = body.rfind(' ');
        const std::string tail = last == std::string::npos ? body : body.substr(last + 1);
        if (tail.rfind("PC_", 0) == 0 && tail.find('=') != std::string::npos) {
            example = tail;
            body = last == std::string::npos ? "" : trim(body.substr(0, last));
        }
        if (row) {
            rows.push_back({name, body, example});
        } else {
            if (!body.empty()) rows.back().what += " " + body;
            if (!example.empty()) rows.back().example = example;
        }
    }
    for (const SettingRow& r : kNotInUsage)
        rows.push_back(r);
    return rows;
}

// Text for scdoc: its markup characters taken literally.
std::string scd(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '*' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace

int main() {
    std::printf("# ENVIRONMENT\n\n"
                "The machine the program runs on is set up from the environment; the program "
                "itself takes no arguments. A *PC\\_* variable that is no setting is warned "
                "about, with the list of those that are.\n\n");
    for (const SettingRow& r : setting_rows()) {
        std::printf("*%s*\n\t%s\n", scd(r.name).c_str(), scd(r.what).c_str());
        if (!r.example.empty()) std::printf("\n\tExample: *%s*\n", scd(r.example).c_str());
        std::printf("\n");
        if (r.name.rfind("PC_COM1", 0) != 0) continue;
        std::printf("\tThe lines, one of:\n\n");
        for (const vpc::LineKind& k : vpc::line_kinds()) {
            if (!k.listed) continue;
            std::printf("\t- *%s*", scd(k.synopsis).c_str());
            if (!k.example.empty())
                std::printf(": %s, as in *PC\\_COM1=%s*", scd(k.example_what).c_str(),
                            scd(k.example).c_str());
            std::printf("\n");
        }
        std::printf("\n\tOptions follow the line after commas:\n\n");
        for (const std::string& o : vpc::line_option_usages())
            std::printf("\t- *%s*\n", scd(o).c_str());
        std::printf("\n");
    }
    return 0;
}
