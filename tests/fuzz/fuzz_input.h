// The fuzz targets' reader of their input: bytes, small numbers and strings taken from the
// front, zero once the input is used up, so that every input is a valid program of steps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sanitizer/common_interface_defs.h>
#include <string>

namespace fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ == end_; }
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    uint16_t word() {
        const uint8_t lo = byte();
        return static_cast<uint16_t>(lo | byte() << 8);
    }
    uint32_t dword() {
        const uint16_t lo = word();
        return static_cast<uint32_t>(lo | static_cast<uint32_t>(word()) << 16);
    }
    // Up to `max` bytes, as many as are left.
    std::string bytes(size_t max) {
        const size_t n = left() < max ? left() : max;
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }
    std::string rest() { return bytes(left()); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// A broken invariant: says which (through the sanitizers' report, which reaches the log even
// with the program's standard error closed) and stops the run, so that libFuzzer keeps the
// input.
[[noreturn]] inline void fail(const char* what) {
    char line[512];
    std::snprintf(line, sizeof line, "invariant broken: %s", what);
    __sanitizer_report_error_summary(line);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) ::fuzz::fail(#cond " (" __FILE__ ")");                                        \
    } while (0)
