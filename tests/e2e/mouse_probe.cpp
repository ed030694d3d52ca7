// A small program for the end-to-end tests of the mouse driver, the speaker and the DESQview
// probe as a program meets them: it resets the driver and shows what the reset and the probe
// answered, then shows every call of its event routine, one a row, while it waits for keys.
//   t  sounds the 1760 Hz, 10 ms tone through the timer and port B
//   q  ends (exit 0)
#include "platform/host/run.h"
#include "platform/pc.h"

namespace dos {

namespace {
unsigned g_events = 0;

// Called by the mouse driver from its interrupt.
void show_event(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    gotoxy(1, static_cast<int>(3 + g_events++ % 20));
    cprintf("ev %04X %04X %u %u   ", ax, bx, cx, dx);
}

void tone() {
    outp(0x43, 0xB6);
    outp(0x42, 678 & 0xFF);
    outp(0x42, 678 >> 8);
    outp(0x61, static_cast<uint8_t>(inp(0x61) | 0x03));
    delay(10);
    outp(0x61, static_cast<uint8_t>(inp(0x61) & ~0x03));
}
} // namespace

int main() {
    clrscr();
    REGS r{};
    r.x.ax = 0x0000;
    int86(0x33, &r, &r);
    const unsigned status = r.x.ax, buttons = r.x.bx;
    r.x.ax = 0x2B01;
    r.x.cx = 0x4445;
    r.x.dx = 0x5351;
    int86(0x21, &r, &r);
    cprintf("reset %04X %u dv %02X", status, status ? buttons : 0u, r.h.al);
    if (status) {
        SREGS s{};
        r.x.ax = 0x000C;
        r.x.cx = 0x001F;
        s.es_routine = show_event;
        int86x(0x33, &r, &r, &s);
    }
    gotoxy(1, 2);
    cprintf("READY");
    for (;;) {
        REGS k{};
        k.h.ah = 0x0B;
        int86(0x21, &k, &k);
        if (!k.h.al) continue;
        k.h.ah = 0x07;
        int86(0x21, &k, &k);
        if (k.h.al == 't') {
            tone();
            gotoxy(1, 24);
            cprintf("TONE DONE");
        }
        if (k.h.al == 'q') {
            clrscr();
            return 0;
        }
    }
}

} // namespace dos

int main() {
    return vpc::run_program(dos::main);
}
