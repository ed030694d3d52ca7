/*
 * Looks through a program's command line for a version or help request and prints the answer on
 * standard output. The help page is put together at the call, from two fixed blocks with the
 * backends' lines between them, and set among the caller's ProgramUsage strings. No state is kept
 * between calls.
 */
#include "platform/host/usage.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/line_backend.h"

namespace vpc {

namespace {

// Where the descriptions of the settings begin.
constexpr int kColumn = 23;

// The machine's settings, each with an example; the lines come from the table of backends.
const char kEnvironmentHead[] = R"(The machine is set up from the environment:
  PC_COM1 ... PC_COM4  the line behind the UART at COM1 ... COM4; unset, there is none
)";
// Follows the backends' lines with no line feed of its own, so their text must end in one. The
// layout is kept by hand to kColumn: two blanks, the ten letters of PC_DISPLAY and eleven blanks
// make 23.
const char kEnvironmentRest[] =
    R"(  PC_DISPLAY           sdl (a window), term (this terminal) or none      PC_DISPLAY=none
  PC_MONITOR           a control socket for scripts and tests   PC_MONITOR=unix:/tmp/pc.sock
  PC_VIDEO             vga, mcga, ega, cga or mda (default vga)          PC_VIDEO=ega
  PC_MOUSE             on or off: a mouse driver is resident (default on) PC_MOUSE=off
  PC_DESQVIEW          1: the set-date probe answers as under DESQview   PC_DESQVIEW=1
  PC_DRIVE_C           the folder behind drive C: (default: the current one)
                                                                  PC_DRIVE_C=$HOME/dos
  PC_FONT_DIR          the folder of the console fonts   PC_FONT_DIR=/usr/share/consolefonts
  PC_LOG               the file of the machine's own log (pc: lines)    PC_LOG=/tmp/pc.log
  PC_RECORD            a file to record the whole session in       PC_RECORD=run.jsonl
  PC_REPLAY            a recorded session replayed on the virtual clock and compared
                       with its recording: exit 0 the same, 75 not  PC_REPLAY=run.jsonl
)";

} // namespace

// Arguments are compared whole from argv[1] on, and the first match decides: "--version --help"
// prints the version only.
bool answer_usage_request(int argc, char** argv, const ProgramUsage& usage) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", usage.name, VISTREL_VERSION);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            const std::string environment =
                kEnvironmentHead + line_usage_text(kColumn) + kEnvironmentRest;
            // The environment text ends in its own line feed, so one more here leaves the blank
            // line that the other paragraphs need two for.
            std::printf("Usage: %s [--help | --version]\n\n%s\n\n%s\n%s\n\n"
                        "A first run, with the picture host vistrel-host built beside it:\n"
                        "  %s\n\n"
                        "More in the README: the configuration file, the lines, the monitor.\n",
                        usage.name, usage.what, environment.c_str(), usage.exit_codes,
                        usage.example);
            return true;
        }
    }
    return false;
}

} // namespace vpc
