// Writes the manual pages' ENVIRONMENT section (scdoc) from the machine's own description of
// its settings, so that the pages list every PC_ setting the built programs know, in the words
// of their --help. Run by the build; not installed.
//
// The rows come from the platform's table of its settings (the one --help and the README's
// table are printed from), the lines from the table of line backends.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/line_backend.h"
#include "platform/host/settings.h"

namespace {

struct SettingRow {
    std::string name;    // PC_DISPLAY
    std::string what;    // what it sets and its values
    std::string example; // PC_DISPLAY=none, or empty
};

// The text of a settings row, its `code` marks dropped.
std::string plain(const std::string& s) {
    std::string out;
    for (const char c : s)
        if (c != '`') out.push_back(c);
    return out;
}

// Every setting of the machine with what it does and an example, from the machine's own
// table of its settings.
std::vector<SettingRow> setting_rows() {
    std::vector<SettingRow> rows;
    for (const vpc::SettingRow& r : vpc::setting_rows()) {
        std::string what = plain(r.meaning) + ": " + plain(r.values);
        if (!r.fallback.empty()) what += " (unset: " + plain(r.fallback) + ")";
        rows.push_back({plain(r.name), what, plain(r.example)});
    }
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
