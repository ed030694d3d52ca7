// The 8254 timer at 40h-43h and port B of the system control at 61h. Counter 2, gated by bit 0
// of port B and heard through bit 1, is the PC speaker: while both bits are set and the counter
// runs a square wave (or a rate), the speaker sounds at 1,193,182 Hz over its count, rounded to
// the nearest hertz (a count of 678 gives 1760 Hz), and the tone becomes one event with its
// frequency and length. Pulses the speaker is toggled with by hand (bit 1 alone) make no tone.
//
// Port B reads back bits 0-3 as written, bit 4 toggling with every period of counter 1 (the
// refresh request, every 15 us as the BIOS programs it) and bit 5 as counter 2's OUT. Counter
// 0's OUT is not wired to IRQ 0: the BIOS tick is a service here.
#pragma once
#include <cstdint>

#include "platform/board/port_bus.h"

namespace vpc {

class Machine;
class Pit8254;

class TimerPorts {
public:
    static constexpr uint16_t kTimerBase = 0x40;
    static constexpr uint16_t kPortB = 0x61;

    // Maps the ports and programs the counters as the BIOS leaves them: counter 0 the 18.2 Hz
    // tick, counter 1 the refresh, counter 2 the 896 Hz of the start-up beep (gate off).
    explicit TimerPorts(Machine& m);
    ~TimerPorts();
    TimerPorts(const TimerPorts&) = delete;
    TimerPorts& operator=(const TimerPorts&) = delete;

private:
    struct Timer final : PortDevice {
        TimerPorts& t;
        explicit Timer(TimerPorts& owner) : t(owner) {}
        uint8_t port_read(unsigned reg) override;
        void port_write(unsigned reg, uint8_t value) override;
    };
    struct PortB final : PortDevice {
        TimerPorts& t;
        explicit PortB(TimerPorts& owner) : t(owner) {}
        uint8_t port_read(unsigned reg) override;
        void port_write(unsigned reg, uint8_t value) override;
    };

    // Brings the timer to the machine's time.
    Pit8254& pit();
    // The tone the speaker makes now, to the speaker.
    void hear();

    Machine& m_;
    Timer timer_{*this};
    PortB port_b_{*this};
    uint8_t b_ = 0; // bits 0-3 as written
};

} // namespace vpc
