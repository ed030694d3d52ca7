// A termination signal (SIGTERM, SIGHUP, SIGINT, or a display that stands for one) on its way
// to the program: noted in the signal handler, acted on at the next safe point that looks,
// and able to end an idle sleep through a pipe that the sleep polls.
#pragma once
#include <csignal>

namespace vpc {

// The DOS terminate service unwinds to the program's entry with this; so does a termination
// signal, with 128 + its number.
struct Terminated {
    int code;
};

class TerminationSignal {
public:
    // From the signal handler: async-signal-safe.
    static void note(int sig);
    // Makes the pipe that wakes an idle sleep; without it a signal waits for the next wake.
    static void make_pipe();
    // The pipe's reading end, -1 before make_pipe(); drain() empties it after a wake.
    static int wake_fd() { return pipe_[0]; }
    static void drain();
    static bool pending() { return pending_ != 0; }
    // Throws Terminated for a signal that arrived, once.
    static void act();

private:
    static inline volatile sig_atomic_t pending_ = 0;
    static inline int pipe_[2] = {-1, -1};
};

} // namespace vpc
