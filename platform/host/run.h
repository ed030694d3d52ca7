// Runs a program on a machine booted from the environment, as a host process: the program's
// entry is called, its end (DOS terminate, a return, a termination signal) unwinds here, the
// host terminal is restored, the last text screen is written out and the exit code returned.
#pragma once

namespace vpc {

// `keep_window_at_end`: a window stays open on the last screen until it is closed.
// `way_out`: what leaves the program's waits, for the displays' status lines ("Esc leaves").
int run_program(int (*entry)(), bool keep_window_at_end = false, const char* way_out = nullptr);

} // namespace vpc
