// A small program for the display tests: a text screen in known colours and glyphs, then
// every key it reads written out as the BIOS gives it, until a key tells it how to end.
//   q  ends normally (exit 0)          x  ends with exit code 7
//   g  switches to mode 13h and draws four quadrants in palette colours 1, 2, 4 and 14
//   t  back to text mode 3             k  a fatal signal inside the program
//   s  a tone of 440 Hz for 200 ms     b  the BIOS beep (teletype BEL)
//   c  hides the cursor, then writes "HIDDEN" on row 12
//   p  mode 13h with a picture of single-pixel detail: colour (x + 2y) mod 256
//   i  mode 13h with sixteen upright bands of a dark indigo ramp (colours 16-31), as in the
//      deep parts of a fractal
// Changes past the BIOS's cursor, for the display's tracking of what changed:
//   1  "DIRECT" poked into text memory on row 12     2  rows 1-5 scrolled up one by the BIOS
//   3  colour 1 (the first line's background) made green through the DAC's ports
//   4  the CRT controller's start address moved to page 1, which holds "PAGE ONE" from the
//      start
// What reaches the mouse driver's input is shown on row 10 as "mouse X Y buttons B" (X, Y in
// the driver's pixels, B the bits of the buttons held), standing in for the driver.
#include <signal.h>

#include <cstdio>

#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/frontends/display.h"
#include "platform/host/run.h"
#include "platform/pc.h"

namespace dos {

namespace {
// The display's pointer input, written straight into text memory at the safe point that
// delivers it.
struct MouseEcho final : vpc::MouseInput {
    int x = 0, y = 0;
    unsigned buttons = 0;
    void move(int nx, int ny) override {
        x = nx;
        y = ny;
        show();
    }
    void button(int which, bool down) override {
        if (down)
            buttons |= 1u << which;
        else
            buttons &= ~(1u << which);
        show();
    }
    bool settled() override { return true; }
    vpc::MousePointer pointer() const override { return {x, y, buttons, false}; }
    void show() {
        char line[40];
        std::snprintf(line, sizeof line, "mouse %d %d buttons %u   ", x, y, buttons);
        vpc::Machine& m = vpc::current();
        if (m.video->graphics()) return;
        for (unsigned i = 0; line[i]; ++i)
            m.mem.write8(0xB8000 + (9 * 80 + i) * 2, static_cast<uint8_t>(line[i]));
    }
};
MouseEcho g_mouse;

void draw_text_screen() {
    clrscr();
    textcolor(14);
    textbackground(1);
    cputs("PROBE yellow on blue");
    gotoxy(1, 2);
    textcolor(12);
    textbackground(0);
    cputs("red on black");
    gotoxy(1, 3);
    textcolor(7);
    // Control codes shown as their glyphs, box drawing, and letters of code page 437.
    cputs("\x01\x02\x03\x0F\x10\x1E \xC9\xCD\xBB \xB0\xB1\xB2\xDB \x82\x84\xE1\xE3");
    gotoxy(1, 5);
    cputs("READY");
}

void draw_picture() {
    REGS r{};
    r.x.ax = 0x0013;
    int86(0x10, &r, &r);
    for (unsigned y = 0; y < 200; ++y)
        for (unsigned x = 0; x < 320; ++x) {
            const uint8_t c = y < 100 ? (x < 160 ? 1 : 2) : (x < 160 ? 4 : 14);
            pokeb(0xA000, static_cast<uint16_t>(y * 320 + x), c);
        }
}

void draw_detail() {
    REGS r{};
    r.x.ax = 0x0013;
    int86(0x10, &r, &r);
    for (unsigned y = 0; y < 200; ++y)
        for (unsigned x = 0; x < 320; ++x)
            pokeb(0xA000, static_cast<uint16_t>(y * 320 + x), static_cast<uint8_t>(x + 2 * y));
}

void draw_indigo() {
    REGS r{};
    r.x.ax = 0x0013;
    int86(0x10, &r, &r);
    // Colour 16 + i: blue rising to 3/4, red a third of it, green a sixth (6-bit DAC values).
    outp(0x3C8, 16);
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned b = 4 + i * 3;
        outp(0x3C9, static_cast<uint8_t>(b / 3));
        outp(0x3C9, static_cast<uint8_t>(b / 6));
        outp(0x3C9, static_cast<uint8_t>(b));
    }
    for (unsigned y = 0; y < 200; ++y)
        for (unsigned x = 0; x < 320; ++x)
            pokeb(0xA000, static_cast<uint16_t>(y * 320 + x), static_cast<uint8_t>(16 + x / 20));
    gotoxy(1, 1);
}

void poke_text(unsigned seg, unsigned cell, const char* text, uint8_t attr) {
    for (unsigned i = 0; text[i]; ++i) {
        pokeb(static_cast<uint16_t>(seg), static_cast<uint16_t>((cell + i) * 2),
              static_cast<uint8_t>(text[i]));
        pokeb(static_cast<uint16_t>(seg), static_cast<uint16_t>((cell + i) * 2 + 1), attr);
    }
}

void change_past_the_bios(char key) {
    REGS r{};
    switch (key) {
    case '1':
        poke_text(0xB800, 12 * 80, "DIRECT", 0x1F);
        break;
    case '2':
        r.x.ax = 0x0601;
        r.h.bh = 0x07;
        r.x.cx = 0x0000;
        r.x.dx = 0x044F;
        int86(0x10, &r, &r);
        break;
    case '3':
        outp(0x3C8, 1);
        outp(0x3C9, 0);
        outp(0x3C9, 42);
        outp(0x3C9, 0);
        break;
    case '4':
        outp(0x3D4, 0x0C);
        outp(0x3D5, 0x08);
        outp(0x3D4, 0x0D);
        outp(0x3D5, 0x00);
        break;
    default:
        break;
    }
}

void text_mode() {
    REGS r{};
    r.x.ax = 0x0003;
    int86(0x10, &r, &r);
    draw_text_screen();
}
} // namespace

void tone() {
    sound(440);
    delay(200);
    nosound();
    gotoxy(1, 9);
    cputs("tone played");
}

void hide_cursor() {
    REGS r{};
    r.h.ah = 0x01;
    r.x.cx = 0x2000; // the cursor-off bit
    int86(0x10, &r, &r);
    gotoxy(1, 12);
    cputs("HIDDEN");
}

void beep() {
    REGS r{};
    r.h.ah = 0x0E;
    r.h.al = 0x07;
    int86(0x10, &r, &r);
}

int main() {
    // This probe shows the pointer input itself, in place of the mouse driver.
    if (auto* d = static_cast<vpc::Display*>(vpc::current().display.get())) d->set_mouse(&g_mouse);
    // Page 1 holds its text from the start: moving the start address to it is the only change
    // that shows it.
    poke_text(0xB900, 0, "PAGE ONE", 0x07);
    draw_text_screen();
    unsigned count = 0;
    for (;;) {
        REGS r{};
        r.h.ah = 0x00;
        int86(0x16, &r, &r);
        const unsigned key = r.x.ax;
        ++count;
        if (!(peekb(0x40, 0x49) == 0x13)) {
            gotoxy(1, 7);
            cprintf("key %u: %04X   ", count, key);
        }
        switch (key & 0xFF) {
        case 'q':
            return 0;
        case 'x':
            exit(7);
        case 'g':
            draw_picture();
            break;
        case 'p':
            draw_detail();
            break;
        case 'i':
            draw_indigo();
            break;
        case 't':
            text_mode();
            break;
        case 'k':
            ::raise(SIGSEGV);
            break;
        case 's':
            tone();
            break;
        case 'b':
            beep();
            break;
        case 'c':
            hide_cursor();
            break;
        case '1':
        case '2':
        case '3':
        case '4':
            change_past_the_bios(static_cast<char>(key & 0xFF));
            break;
        default:
            break;
        }
    }
}

} // namespace dos

int main() {
    return vpc::run_program(dos::main);
}
