// --help and --version of a program on the virtual PC, answered on the host before any machine
// starts: the programs themselves take no arguments, so these two are the platform's.
#pragma once

namespace vpc {

struct ProgramUsage {
    const char* name;       // as typed: vistrel
    const char* what;       // what the program does, a paragraph
    const char* exit_codes; // its exit codes, a paragraph
    // A first command to try; unset, the terminal's first run against the picture host, with
    // the paths of this build or installation.
    const char* example = nullptr;
};

// What answer_usage_request returns when there are no arguments: the program runs.
constexpr int kRunTheProgram = -1;

// The arguments answered: --help or --version writes the usage text or the version to
// standard output and returns 0; any other argument is refused on standard error, pointing
// at --help, with 2 (the program takes none). Without arguments, kRunTheProgram.
int answer_usage_request(int argc, char** argv, const ProgramUsage& usage);

} // namespace vpc
