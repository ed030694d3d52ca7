#include "platform/host/usage.h"

#include <cstdio>
#include <cstring>

namespace vpc {

namespace {

// The machine's settings, each with an example.
const char kEnvironment[] =
    R"(The machine is set up from the environment:
  PC_COM1 ... PC_COM4  the line behind the UART at COM1 ... COM4; unset, there is none
                         PC_COM1='exec:vistrel-host --demo'  a host program on the line
                         PC_COM1=listen:7000   wait for a host to connect to port 7000
                         PC_COM1=tcp:HOST:PORT, pty, /dev/ttyS0 or none
                       options after commas: ,pace ,speed=BPS ,log=FILE
                         ,uart=16550a|16550|16450|8250      PC_COM1=listen:7000,log=wire.log
  PC_DISPLAY           sdl (a window), term (this terminal) or none      PC_DISPLAY=none
  PC_MONITOR           a control socket for scripts and tests   PC_MONITOR=unix:/tmp/pc.sock
  PC_VIDEO             vga, mcga, ega, cga or mda (default vga)          PC_VIDEO=ega
  PC_MOUSE             on or off: a mouse driver is resident (default on) PC_MOUSE=off
  PC_DESQVIEW          1: the set-date probe answers as under DESQview   PC_DESQVIEW=1
  PC_DRIVE_C           the folder behind drive C: (default: the current one)
                                                                  PC_DRIVE_C=$HOME/dos
  PC_FONT_DIR          the folder of the console fonts   PC_FONT_DIR=/usr/share/consolefonts
  PC_LOG               the file of the machine's own log (pc: lines)    PC_LOG=/tmp/pc.log
)";

} // namespace

bool answer_usage_request(int argc, char** argv, const ProgramUsage& usage) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", usage.name, VISTREL_VERSION);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: %s [--help | --version]\n\n%s\n\n%s\n%s\n\n"
                        "A first run, with the picture host vistrel-host built beside it:\n"
                        "  %s\n\n"
                        "More in the README: the configuration file, the lines, the monitor.\n",
                        usage.name, usage.what, kEnvironment, usage.exit_codes, usage.example);
            return true;
        }
    }
    return false;
}

} // namespace vpc
