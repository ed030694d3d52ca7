// Time for the whole machine: every device, the BIOS tick count and the DOS clock read it.
#pragma once
#include <cstdint>

namespace vpc {

constexpr uint64_t kNever = UINT64_MAX;
constexpr uint64_t kNsPerSec = 1'000'000'000ULL;

class Clock {
public:
    virtual ~Clock() = default;
    // Nanoseconds since the machine started.
    virtual uint64_t now() = 0;
    // Seconds since 1970 at the machine's start, so DOS time of day follows the host.
    virtual int64_t epoch_at_start() const = 0;
    virtual bool is_virtual() const { return false; }
};

// The host's monotonic clock.
class HostClock final : public Clock {
public:
    HostClock();
    uint64_t now() override;
    int64_t epoch_at_start() const override { return epoch_; }

private:
    uint64_t start_;
    int64_t epoch_;
};

// A clock that moves only when told: tests jump it to the next deadline.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t epoch = 1'700'000'000) : epoch_(epoch) {}
    uint64_t now() override { return now_; }
    int64_t epoch_at_start() const override { return epoch_; }
    bool is_virtual() const override { return true; }
    void set(uint64_t t) {
        if (t > now_) now_ = t;
    }
    void advance(uint64_t dt) { now_ += dt; }

private:
    uint64_t now_ = 0;
    int64_t epoch_;
};

// 18.2065 Hz: 1,193,182 Hz / 65536.
inline uint32_t ticks_at(uint64_t ns) {
    return static_cast<uint32_t>((ns / 1000) * 1193182ULL / 65536ULL / 1'000'000ULL);
}
// The first moment at which the tick count reaches `tick`.
inline uint64_t time_of_tick(uint64_t tick) {
    return (tick * 65536ULL * 1'000'000ULL + 1193181ULL) / 1193182ULL * 1000ULL;
}

uint64_t host_monotonic_ns();

} // namespace vpc
