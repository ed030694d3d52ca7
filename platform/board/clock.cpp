/*
 * Counts nanoseconds from construction on the host's monotonic clock, and reads the wall clock
 * only once, at the start.
 */
#include "platform/board/clock.h"

#include <ctime>

namespace vpc {

uint64_t host_monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNsPerSec + static_cast<uint64_t>(ts.tv_nsec);
}

HostClock::HostClock() : start_(host_monotonic_ns()) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Whole seconds only: the dropped fraction leaves DOS time up to a second behind the host.
    epoch_ = ts.tv_sec;
}

uint64_t HostClock::now() {
    return host_monotonic_ns() - start_;
}

} // namespace vpc
