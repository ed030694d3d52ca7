// The terminal as a host program: the machine boots from the environment and runs it.
#include "platform/host/run.h"
#include "platform/host/usage.h"
#include "terminal/vistrel.h"

namespace {

// The exit codes 1, 2, 3 and 10 listed here repeat the quit calls in terminal/vistrel.cpp by hand,
// so a code changed there has to be changed in this text too.
const vpc::ProgramUsage kUsage = {
    "vistrel",
    R"(A picture terminal, a DOS program of its time on a small virtual PC. It reads its port
settings from "vistrel.cfg" in the current directory (drive C:): four lines, the first
word of each counting: the UART's base address in hex, its IRQ line, the baud rate (up to
19200) and the RTS/CTS flag. It waits for the host's handshake on that serial line, is a
plain text terminal until the host sends the handshake again, then shows the host's
256-colour pictures in VGA mode 13h, one after another; Esc leaves. It takes no other
arguments.)",
    R"(Exit codes: 0 the link ended, 1 no "vistrel.cfg", 2 no VGA or the first handshake failed,
3 the serial port could not be set up (the reason is on standard error), 10 no carrier,
130 after Ctrl-C, 128 + the signal after SIGINT, SIGTERM or SIGHUP, 70 when the machine
itself cannot start (the message says what to set); 2 too for an argument other than --help
and --version, before anything runs.)",
};

} // namespace

int main(int argc, char** argv) {
    // A usage request or a bad argument is settled here, before the machine boots: the result
    // becomes the exit status and dos::main is not entered. Only kRunTheProgram lets the start go
    // on, so this call has to stay ahead of run_program.
    const int answered = vpc::answer_usage_request(argc, argv, kUsage);
    if (answered != vpc::kRunTheProgram) return answered;
    // Every wait of the terminal ends on Esc.
    return vpc::run_program(dos::main, false, "Esc leaves");
}
