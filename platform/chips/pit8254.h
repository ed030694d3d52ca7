// The 8254 programmable interval timer: three 16-bit down counters on a 1.193182 MHz clock,
// each with its gate input and its OUT line, programmed through a control word at offset 3.
//
// A pure state machine. The board maps offsets 0-3 at 40h and tells the chip the time;
// read() and write() act at the time of the last advance(). The counters are not stepped
// clock by clock: each run remembers the clock it began at, and a count or OUT is worked out
// from the clocks since.
//
// All six modes, binary and BCD counts, the counter latch and read-back commands (with the
// status byte) are kept. Departures from the data sheet, none of which a program can tell
// apart from the real chip without an oscilloscope: a count takes effect at the clock it is
// written on, not at the next falling edge; in mode 3 a new count written while the counter
// runs takes over at the end of the current period rather than of the half-period; and with an
// odd count in mode 3 the count read follows the even rule (OUT has the data sheet's timing).
#pragma once
#include <cstdint>

namespace vpc {

class Pit8254 {
public:
    static constexpr uint64_t kClockHz = 1'193'182;

    // Offsets from the base.
    enum Reg : unsigned {
        kCounter0 = 0,
        kCounter1 = 1,
        kCounter2 = 2,
        kControl = 3,
    };

    uint8_t read(unsigned reg);
    void write(unsigned reg, uint8_t value);

    // Catch up to `now_ns` (never goes back).
    void advance(uint64_t now_ns);
    // The gate input of counter `n` (high on counters 0 and 1 of the PC).
    void set_gate(unsigned n, bool high);
    bool gate(unsigned n) const { return c_[n % 3].gate; }
    // The OUT line of counter `n` now.
    bool out(unsigned n) const;
    // While counter `n` runs in mode 2 or 3 with its gate high, the clocks of one period of
    // its output (of the count written last, which takes over at the end of the current
    // period); 0 otherwise.
    uint32_t period(unsigned n) const;
    // The clocks since the machine started, at the time of the last advance().
    uint64_t clock() const { return tick_; }

private:
    struct Counter {
        uint8_t rw = 3; // 1 LSB only, 2 MSB only, 3 LSB then MSB
        uint8_t mode = 0;
        bool bcd = false;
        bool gate = true;
        // The count register as written, and the half of a two-byte count already written.
        uint32_t cr = 0; // 1..65536 (1..10000 in BCD)
        bool cr_loaded = false;
        bool write_msb = false;
        uint8_t lsb = 0;
        bool null_count = true;
        // The run: the count it began with, the clock it (or its last stretch) began at and
        // the clocks counted before that stretch.
        bool running = false;
        uint32_t n = 0;
        uint64_t start = 0;
        uint64_t done = 0;
        uint32_t held = 0; // the count while the counter stands
        // A count written while a periodic mode runs, and the clock it takes over at.
        uint32_t next_n = 0;
        uint64_t next_at = UINT64_MAX;
        // Reading: a latched count or status, and which byte of a two-byte read comes next.
        bool latched = false;
        uint16_t latch = 0;
        bool status_latched = false;
        uint8_t status = 0;
        bool read_msb = false;
    };

    void control(uint8_t value);
    void write_count(Counter& c, uint8_t value);
    void load(Counter& c, uint32_t count);
    void start_run(Counter& c);
    void take_next(Counter& c);
    uint64_t elapsed(const Counter& c) const;
    uint16_t value(const Counter& c) const;
    bool out_of(const Counter& c) const;
    uint8_t status_of(const Counter& c) const;

    Counter c_[3];
    uint64_t tick_ = 0;
};

} // namespace vpc
