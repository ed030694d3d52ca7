// --help and --version of a program on the virtual PC, answered on the host before any machine
// starts: the programs themselves take no arguments, so these two are the platform's.
#pragma once

namespace vpc {

struct ProgramUsage {
    const char* name;       // as typed: vistrel
    const char* what;       // what the program does, a paragraph
    const char* exit_codes; // its exit codes, a paragraph
    const char* example;    // a first command to try
};

// True when the arguments ask for the usage text or the version, which is then written to
// standard output: the program ends there, with exit code 0. Every other argument is left
// alone, as the programs ignore their command line.
bool answer_usage_request(int argc, char** argv, const ProgramUsage& usage);

} // namespace vpc
