// The machine's settings: every PC_ variable in one table, with what it means, the values it
// takes, its default, an example and its parser. The parsing of the environment, the warning
// about a PC_ variable that is no setting, --help and the README's table all read this table,
// so a setting added here is known everywhere at once.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "platform/board/config.h"

namespace vpc {

// One setting as a person reads it. Texts may hold `code` in backquotes (as the README shows
// them); the plain printers drop the backquotes.
struct SettingRow {
    std::string name;     // PC_DISPLAY, or "PC_COM1 … PC_COM4" for a numbered family
    std::string values;   // what it takes
    std::string meaning;  // what it sets
    std::string fallback; // what holds while it is unset
    std::string example;  // a setting to copy: PC_DISPLAY=none; empty for none
};

// The rows in the order --help and the README list them.
std::vector<SettingRow> setting_rows();

// Every variable name the machine reads: PC_DISPLAY, PC_COM1, PC_COM2, ...
std::vector<std::string> setting_names();

// Reads every setting from the environment into `cfg`. False with a message saying what to
// set when a variable holds something unusable.
bool settings_from_environment(MachineConfig& cfg, std::string& error);

// The table as the README holds it: a Markdown table, one line per row, ending in a line break.
std::string settings_markdown();
// The table as --help shows it: each setting at two blanks, its texts from column `column`,
// lines kept within `width` columns.
std::string settings_text(int column, int width);
// The table as a manual page's list: one .TP entry per row (roff), for generated pages.
std::string settings_roff();

// `vistrel-settings [--markdown | --text | --roff]`: prints one of the above; exit code 2 with
// a message for anything else.
int print_settings(int argc, char** argv, std::FILE* out, std::FILE* err);

} // namespace vpc
