// Bounds on a host's peak memory (ru_maxrss, KiB) for its tests. They are generous: they tell
// a host that grows with what it is given from one that does not. Under the address
// sanitizer its shadow and the freed memory it holds back come on top.
#pragma once

namespace host_tests {

inline long peak_memory_bound_kib(long kib) {
#if defined(__SANITIZE_ADDRESS__)
    return kib + 512L * 1024;
#else
    return kib;
#endif
}

} // namespace host_tests
