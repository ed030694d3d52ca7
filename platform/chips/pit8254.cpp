#include "platform/chips/pit8254.h"

namespace vpc {

namespace {
constexpr uint64_t kNsPerSec = 1'000'000'000ULL;
constexpr uint64_t kNever = UINT64_MAX;

uint32_t from_bcd(uint16_t v) {
    return ((v >> 12) & 15) * 1000u + ((v >> 8) & 15) * 100u + ((v >> 4) & 15) * 10u + (v & 15);
}
uint16_t to_bcd(uint32_t v) {
    return static_cast<uint16_t>(((v / 1000) % 10) << 12 | ((v / 100) % 10) << 8 |
                                 ((v / 10) % 10) << 4 | (v % 10));
}
} // namespace

void Pit8254::advance(uint64_t now_ns) {
    // Whole seconds and the rest apart keep the product within 64 bits, exactly.
    const uint64_t t = now_ns / kNsPerSec * kClockHz + now_ns % kNsPerSec * kClockHz / kNsPerSec;
    if (t > tick_) tick_ = t;
    for (auto& c : c_)
        if (tick_ >= c.next_at) take_next(c);
}

// ---- the CPU's side ------------------------------------------------------------------------

uint8_t Pit8254::read(unsigned reg) {
    reg &= 3;
    if (reg == kControl) return 0xFF; // the control word cannot be read back this way
    Counter& c = c_[reg];
    if (c.status_latched) { // a latched status comes before a latched count
        c.status_latched = false;
        return c.status;
    }
    const uint16_t v = c.latched ? c.latch : value(c);
    const auto lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
    if (c.rw == 3 && !c.read_msb) {
        c.read_msb = true;
        return lo;
    }
    c.read_msb = false;
    c.latched = false; // a latch holds until all of it has been read
    return c.rw == 2 || c.rw == 3 ? hi : lo;
}

void Pit8254::write(unsigned reg, uint8_t value) {
    reg &= 3;
    if (reg == kControl)
        control(value);
    else
        write_count(c_[reg], value);
}

void Pit8254::control(uint8_t v) {
    const unsigned sc = v >> 6;
    if (sc == 3) { // read-back: bit 5 low latches counts, bit 4 low latches status
        for (unsigned i = 0; i < 3; ++i) {
            if (!(v & (2u << i))) continue;
            Counter& c = c_[i];
            if (!(v & 0x20) && !c.latched) {
                c.latch = value(c);
                c.latched = true;
            }
            if (!(v & 0x10) && !c.status_latched) {
                c.status = status_of(c);
                c.status_latched = true;
            }
        }
        return;
    }
    Counter& c = c_[sc];
    const unsigned rw = (v >> 4) & 3;
    if (rw == 0) { // counter latch command; a second one before the read is ignored
        if (!c.latched) {
            c.latch = value(c);
            c.latched = true;
        }
        return;
    }
    // A control word sets the mode and leaves the counter waiting for a count, OUT at its
    // initial level (low in mode 0, high in the others).
    unsigned mode = (v >> 1) & 7;
    if (mode > 5) mode -= 4; // 6 and 7 are modes 2 and 3
    const bool gate = c.gate;
    c = Counter{};
    c.gate = gate;
    c.rw = static_cast<uint8_t>(rw);
    c.mode = static_cast<uint8_t>(mode);
    c.bcd = v & 1;
}

void Pit8254::write_count(Counter& c, uint8_t v) {
    switch (c.rw) {
    case 1:
        load(c, v);
        break;
    case 2:
        load(c, static_cast<uint32_t>(v) << 8);
        break;
    default:
        if (!c.write_msb) {
            c.lsb = v;
            c.write_msb = true;
            // In mode 0 the first byte of a new count stops the counter, OUT goes low.
            if (c.mode == 0 && c.running) {
                c.held = value(c);
                c.running = false;
            }
            return;
        }
        c.write_msb = false;
        load(c, c.lsb | static_cast<uint32_t>(v) << 8);
        break;
    }
}

void Pit8254::load(Counter& c, uint32_t raw) {
    const uint32_t wrap = c.bcd ? 10000 : 65536;
    uint32_t count = c.bcd ? from_bcd(static_cast<uint16_t>(raw)) : raw;
    if (count == 0) count = wrap; // 0 counts the whole range
    c.cr = count;
    c.cr_loaded = true;
    c.null_count = true;
    switch (c.mode) {
    case 0:
    case 4: // a new count starts a new run at once
        start_run(c);
        break;
    case 2:
    case 3:
        if (!c.running) {
            if (c.gate) start_run(c);
        } else {
            // Taken over at the end of the current period.
            const uint64_t e = tick_ - c.start;
            c.next_n = count;
            c.next_at = c.start + (e / c.n + 1) * c.n;
        }
        break;
    default: // modes 1 and 5 wait for the gate's rising edge
        break;
    }
}

void Pit8254::start_run(Counter& c) {
    c.n = c.cr;
    c.start = tick_;
    c.done = 0;
    c.running = true;
    c.null_count = false;
    c.next_at = kNever;
}

void Pit8254::take_next(Counter& c) {
    c.n = c.next_n;
    c.start = c.next_at;
    c.done = 0;
    c.null_count = false;
    c.next_at = kNever;
}

void Pit8254::set_gate(unsigned n, bool high) {
    Counter& c = c_[n % 3];
    if (c.gate == high) return;
    switch (c.mode) {
    case 0:
    case 4: // the gate suspends counting
        if (!high && c.running) c.done += tick_ - c.start;
        c.gate = high;
        if (high) c.start = tick_;
        return;
    case 2:
    case 3: // low stops the counter with OUT high; the rising edge starts a new period
        if (!high && c.running) {
            c.held = value(c);
            c.running = false;
            c.next_at = kNever;
        }
        c.gate = high;
        if (high && c.cr_loaded) start_run(c);
        return;
    default: // modes 1 and 5: the rising edge triggers a run
        c.gate = high;
        if (high && c.cr_loaded) start_run(c);
        return;
    }
}

// ---- counts and OUT --------------------------------------------------------------------------

uint64_t Pit8254::elapsed(const Counter& c) const {
    const bool counting = c.running && (c.gate || c.mode == 1 || c.mode == 5);
    return c.done + (counting ? tick_ - c.start : 0);
}

uint16_t Pit8254::value(const Counter& c) const {
    const uint32_t wrap = c.bcd ? 10000 : 65536;
    uint32_t v = c.held;
    if (c.running) {
        const uint64_t e = elapsed(c);
        const uint32_t n = c.n;
        switch (c.mode) {
        case 2:
            v = n - static_cast<uint32_t>(e % n); // n down to 1, then reloads
            break;
        case 3: { // down by two in each half-period
            const uint32_t high = (n + 1) / 2;
            const auto p = static_cast<uint32_t>(e % n);
            v = n - 2 * (p < high ? p : p - high);
            break;
        }
        default: // counts on through zero, wrapping
            v = static_cast<uint32_t>((n + wrap - e % wrap) % wrap);
            break;
        }
    }
    v %= wrap;
    return c.bcd ? to_bcd(v) : static_cast<uint16_t>(v);
}

bool Pit8254::out_of(const Counter& c) const {
    if (!c.running) return c.mode != 0;
    const uint64_t e = elapsed(c);
    const uint32_t n = c.n;
    switch (c.mode) {
    case 0: // high at the terminal count, until the next control word or count
    case 1: // low from the trigger to the terminal count
        return e >= n;
    case 2: // low for the one clock at which the count reaches 1
        return n < 2 || e % n != n - 1;
    case 3: // high for the first (n + 1) / 2 clocks of each period, low for the rest
        return e % n < (n + 1) / 2;
    default: // modes 4 and 5: low for the one clock of the terminal count
        return e != n;
    }
}

bool Pit8254::out(unsigned n) const {
    return out_of(c_[n % 3]);
}

uint32_t Pit8254::period(unsigned n) const {
    const Counter& c = c_[n % 3];
    if (!c.running || !c.gate || (c.mode != 2 && c.mode != 3)) return 0;
    return c.next_at != kNever ? c.next_n : c.n;
}

uint8_t Pit8254::status_of(const Counter& c) const {
    return static_cast<uint8_t>((out_of(c) ? 0x80 : 0) | (c.null_count ? 0x40 : 0) | c.rw << 4 |
                                c.mode << 1 | (c.bcd ? 1 : 0));
}

} // namespace vpc
