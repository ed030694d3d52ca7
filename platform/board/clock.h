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

// The BIOS tick: 18.2065 Hz, 1,193,182 Hz / 65536, so 1,193,182 ticks take exactly 65,536
// seconds. Both conversions split a time into such whole periods and the rest, which keeps
// every product within 64 bits and the results exact for any time: the count never wraps.
constexpr uint64_t kTicksPerPeriod = 1'193'182ULL;
constexpr uint64_t kUsPerPeriod = 65'536ULL * 1'000'000ULL;

// The tick count at time `ns`: whole microseconds × 1,193,182 / 65,536,000,000, rounded down.
inline uint64_t ticks_at(uint64_t ns) {
    const uint64_t us = ns / 1000;
    return us / kUsPerPeriod * kTicksPerPeriod + us % kUsPerPeriod * kTicksPerPeriod / kUsPerPeriod;
}
// The first moment at which the tick count reaches `tick`, on a whole microsecond; kNever
// when that is past the last nanosecond a uint64_t holds.
inline uint64_t time_of_tick(uint64_t tick) {
    const uint64_t periods = tick / kTicksPerPeriod;
    const uint64_t rest_us =
        (tick % kTicksPerPeriod * kUsPerPeriod + kTicksPerPeriod - 1) / kTicksPerPeriod;
    constexpr uint64_t kMaxUs = kNever / 1000;
    if (periods > (kMaxUs - rest_us) / kUsPerPeriod) return kNever;
    return (periods * kUsPerPeriod + rest_us) * 1000;
}

uint64_t host_monotonic_ns();

} // namespace vpc
