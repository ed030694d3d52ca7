/*
 * The handler stores the signal's number for act() to throw later as Terminated; a byte in a
 * non-blocking pipe ends a sleep that polls it.
 */
#include "platform/board/termination_signal.h"

#include <fcntl.h>
#include <unistd.h>

namespace vpc {

void TerminationSignal::note(int sig) {
    pending_ = sig;
    if (pipe_[1] >= 0) {
        const char b = 1;
        (void)!::write(pipe_[1], &b, 1);
    }
}

void TerminationSignal::make_pipe() {
    if (pipe_[0] >= 0) return;
    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
}

void TerminationSignal::drain() {
    char buf[64];
    while (pipe_[0] >= 0 && ::read(pipe_[0], buf, sizeof buf) > 0) {
    }
}

void TerminationSignal::act() {
    if (const int sig = pending_) {
        // Cleared before the throw, so one signal unwinds only once.
        pending_ = 0;
        throw Terminated{128 + sig};
    }
}

} // namespace vpc
