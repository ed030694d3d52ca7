/*
 * Port accesses first bring the chip to the machine's time through pit(), then act on it; after
 * each write, hear() works out the speaker's tone anew from port B's low bits and counter 2.
 */
#include "platform/board/timer_ports.h"

#include "platform/board/machine.h"
#include "platform/chips/pit8254.h"

namespace vpc {

TimerPorts::TimerPorts(Machine& m) : m_(m) {
    m_.ports.map(kTimerBase, 4, &timer_);
    m_.ports.map(kPortB, 1, &port_b_);
    Pit8254& p = pit();
    p.set_gate(2, false);
    const uint8_t setup[][3] = {
        {0x36, 0x00, 0x00}, // counter 0: mode 3, count 65536
        {0x74, 0x12, 0x00}, // counter 1: mode 2, count 18
        {0xB6, 0x33, 0x05}, // counter 2: mode 3, count 0533h
    };
    // The control word goes first, as it makes the counter expect its low byte and then its high
    // byte: 33h, 05h load 0533h, or 1331.
    for (unsigned i = 0; i < 3; ++i) {
        p.write(Pit8254::kControl, setup[i][0]);
        p.write(i, setup[i][1]);
        p.write(i, setup[i][2]);
    }
}

TimerPorts::~TimerPorts() {
    m_.ports.unmap(kTimerBase, 4);
    m_.ports.unmap(kPortB, 1);
}

Pit8254& TimerPorts::pit() {
    m_.pit.advance(m_.now());
    return m_.pit;
}

uint8_t TimerPorts::Timer::port_read(unsigned reg) {
    return t.pit().read(reg);
}

void TimerPorts::Timer::port_write(unsigned reg, uint8_t value) {
    t.pit().write(reg, value);
    t.hear();
}

uint8_t TimerPorts::PortB::port_read(unsigned) {
    Pit8254& p = t.pit();
    const uint32_t refresh = p.period(1);
    const bool toggle = refresh && (p.clock() / refresh) & 1;
    return static_cast<uint8_t>((t.b_ & 0x0F) | (toggle ? 0x10 : 0) | (p.out(2) ? 0x20 : 0));
}

void TimerPorts::PortB::port_write(unsigned, uint8_t value) {
    t.b_ = value & 0x0F;
    t.pit().set_gate(2, value & 0x01);
    t.hear();
}

void TimerPorts::hear() {
    const uint32_t count = (b_ & 0x03) == 0x03 ? m_.pit.period(2) : 0;
    if (count == 0) {
        m_.speaker.off(m_.now());
        return;
    }
    // Adding half the count rounds to the nearest: 1331 gives 1193847 / 1331, 896 Hz.
    const auto hz = static_cast<unsigned>((Pit8254::kClockHz + count / 2) / count);
    // An unchanged pitch is left alone, since on() would end the running tone and log it as an
    // event.
    if (hz != m_.speaker.tone_hz()) m_.speaker.on(hz, m_.now());
}

} // namespace vpc
