// Runs a program on a machine booted from the environment, as a host process: the program's
// entry is called, its end (DOS terminate, a return, a termination signal) unwinds here, the
// host terminal is restored, the last text screen is written out and the exit code returned.
#pragma once

namespace vpc {

int run_program(int (*entry)());

} // namespace vpc
