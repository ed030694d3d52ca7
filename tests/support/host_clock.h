// The host's monotonic clock, for the bounds of the tests' waits and for the figures of the
// soak and the benchmarks: the same clock in every process of the machine.
#pragma once
#include <chrono>

namespace testing_support {

inline long long ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace testing_support
