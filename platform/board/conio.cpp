// The console operations: clear screen, cursor, colours, direct output, key test and read,
// the speaker and delay.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/board/clib_shared.h"
#include "platform/board/dos.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/pc.h"

namespace dos {

using vpc::current;
using vpc::Machine;
using vpc::Regs;
using namespace clib;

// ---- the console -------------------------------------------------------------------------------

void clrscr() {
    Machine& m = current();
    m.enter();
    Regs r{};
    r.ax = 0x0600;
    r.bx = static_cast<uint16_t>(m.dos->startup_attr << 8);
    r.cx = 0;
    r.dx = static_cast<uint16_t>(((m.dos->window_rows - 1) << 8) | (m.dos->window_cols - 1));
    m.int86(0x10, r);
    Regs c{};
    c.ax = 0x0200;
    m.int86(0x10, c);
    m.leave_productive();
}

void gotoxy(int col, int row) {
    Machine& m = current();
    m.enter();
    if (col >= 1 && row >= 1 && col <= m.dos->window_cols && row <= m.dos->window_rows) {
        Regs r{};
        r.ax = 0x0200;
        r.dx = static_cast<uint16_t>(((row - 1) << 8) | (col - 1));
        m.int86(0x10, r);
    }
    m.leave_productive();
}

int wherex() {
    Machine& m = current();
    m.enter();
    const int x = static_cast<int>(m.video->cursor_col()) + 1;
    m.leave_input(kReadInt | 0x1003, static_cast<uint32_t>(x));
    return x;
}

int wherey() {
    Machine& m = current();
    m.enter();
    const int y = static_cast<int>(m.video->cursor_row()) + 1;
    m.leave_input(kReadInt | 0x1004, static_cast<uint32_t>(y));
    return y;
}

void textcolor(int colour) {
    auto& a = current().dos->text_attr;
    a = static_cast<uint8_t>((a & 0x70) | (colour & 0x8F));
}

void textbackground(int colour) {
    auto& a = current().dos->text_attr;
    a = static_cast<uint8_t>((a & 0x8F) | ((colour & 0x07) << 4));
}

int cputs(const char* s) {
    Machine& m = current();
    m.enter();
    // Direct console output: characters with the current colours, LF without CR.
    for (const char* p = s; *p; ++p) {
        const auto ch = static_cast<uint8_t>(*p);
        if (ch == '\r' || ch == '\n' || ch == 0x07 || ch == 0x08) {
            m.video->teletype(ch);
            continue;
        }
        Regs r{};
        r.ax = static_cast<uint16_t>(0x0900 | ch);
        r.bx = m.dos->text_attr;
        r.cx = 1;
        m.int86(0x10, r);
        unsigned col = m.video->cursor_col() + 1;
        unsigned row = m.video->cursor_row();
        if (col >= m.dos->window_cols) {
            col = 0;
            if (++row >= m.dos->window_rows) {
                row = m.dos->window_rows - 1u;
                Regs up{};
                up.ax = 0x0601;
                up.bx = static_cast<uint16_t>(m.dos->text_attr << 8);
                up.dx = static_cast<uint16_t>(((m.dos->window_rows - 1) << 8) |
                                              (m.dos->window_cols - 1));
                m.int86(0x10, up);
            }
        }
        Regs c{};
        c.ax = 0x0200;
        c.dx = static_cast<uint16_t>((row << 8) | col);
        m.int86(0x10, c);
    }
    m.leave_productive();
    return 0;
}

int cprintf(const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    cputs(buf);
    return n;
}

char* cgets(char* s) {
    Machine& m = current();
    m.enter();
    Regs r{};
    r.ax = 0x0A00;
    r.ds_host = s;
    m.int86(0x21, r);
    auto* b = reinterpret_cast<uint8_t*>(s);
    if (b[0]) b[2 + b[1]] = '\0'; // in place of the CR
    m.leave_productive();
    return s + 2;
}

int kbhit() {
    Machine& m = current();
    m.enter();
    // With nothing typed DOS's console status has nothing to do but answer 0; programs test
    // for a key at every byte they wait for, so that answer skips the service call.
    int hit = 0;
    if (!m.dos_vector_is_own() || m.dos->key_waiting()) hit = dos_call(m, 0x0B00).al() ? 1 : 0;
    m.leave_input(kReadKbhit, static_cast<uint32_t>(hit));
    return hit;
}

int getch() {
    Machine& m = current();
    m.enter();
    const Regs r = dos_call(m, 0x0700);
    m.leave_productive();
    return r.al();
}

// The speaker is counter 2 of the timer in mode 3, heard while bits 0 and 1 of port B are set;
// the count is the one nearest to the frequency asked for.
void sound(unsigned hz) {
    Machine& m = current();
    m.enter();
    if (hz == 0) {
        m.ports.write(0x61, static_cast<uint8_t>(m.ports.read(0x61) & 0xFC));
    } else {
        const uint32_t count =
            std::clamp<uint32_t>((vpc::Pit8254::kClockHz + hz / 2) / hz, 1, 65536);
        m.ports.write(0x43, 0xB6);
        m.ports.write(0x42, static_cast<uint8_t>(count));
        m.ports.write(0x42, static_cast<uint8_t>(count >> 8));
        m.ports.write(0x61, static_cast<uint8_t>(m.ports.read(0x61) | 0x03));
    }
    m.leave_productive();
}

void nosound() {
    Machine& m = current();
    m.enter();
    m.ports.write(0x61, static_cast<uint8_t>(m.ports.read(0x61) & 0xFC));
    m.leave_productive();
}

void delay(unsigned ms) {
    Machine& m = current();
    m.enter();
    const uint64_t until = m.now() + static_cast<uint64_t>(ms) * 1'000'000;
    while (m.now() < until) {
        m.watch_clock(until);
        m.wait_step();
    }
    m.leave_productive();
}

} // namespace dos
