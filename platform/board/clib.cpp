// The DOS C library and console operations of platform/pc.h. Each call is a safe point: the
// machine catches up first, the call does its effect, then the machine may deliver one
// interrupt and keeps its idle accounting.
#include <cstdio>
#include <cstring>

#include "platform/board/dos.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/pc.h"

namespace dos {

using vpc::current;
using vpc::Machine;
using vpc::Regs;

namespace {
// Keys naming what an input-only call read, for the idle rule's "returned nothing new".
enum : uint32_t {
    kKeyPort = 0x010000,
    kKeyFlag = 0x020000,
    kKeyVector = 0x030000,
    kKeyInt = 0x040000,
    kKeyMem = 0x050000,
    kKeyKbhit = 0x060000,
    kKeyTime = 0x070000,
};

// Services that only read: their result decides whether a polling loop made progress.
bool input_only(uint8_t n, uint8_t ah) {
    switch (n) {
    case 0x10:
        return ah == 0x03 || ah == 0x08 || ah == 0x0F || ah == 0x1A;
    case 0x16:
        return ah == 0x01 || ah == 0x02 || ah == 0x11 || ah == 0x12;
    case 0x1A:
        return ah == 0x00;
    case 0x21:
        return ah == 0x0B || ah == 0x2A || ah == 0x2C || ah == 0x35;
    case 0x33:
        return ah == 0x00; // AX = 3 (buttons) and 5/6 read state; see below
    default:
        return false;
    }
}

void to_regs(const REGS* in, const SREGS* seg, Regs& r) {
    r.ax = in->x.ax;
    r.bx = in->x.bx;
    r.cx = in->x.cx;
    r.dx = in->x.dx;
    r.si = in->x.si;
    r.di = in->x.di;
    r.flags = in->x.flags;
    r.cf = in->x.cflag != 0;
    if (seg) {
        r.es = seg->es;
        r.ds = seg->ds;
        r.es_host = seg->es_ptr;
        r.ds_host = seg->ds_ptr;
        r.routine = seg->es_routine;
    }
}

void from_regs(const Regs& r, REGS* out, SREGS* seg) {
    out->x.ax = r.ax;
    out->x.bx = r.bx;
    out->x.cx = r.cx;
    out->x.dx = r.dx;
    out->x.si = r.si;
    out->x.di = r.di;
    out->x.cflag = r.cf ? 1 : 0;
    out->x.flags = static_cast<uint16_t>((r.flags & ~1u) | (r.cf ? 1u : 0u));
    if (seg) {
        seg->es = r.es;
        seg->ds = r.ds;
        seg->es_ptr = r.es_host;
        seg->ds_ptr = r.ds_host;
        seg->es_routine = r.routine;
    }
}

uint32_t digest(const Regs& r) {
    return static_cast<uint32_t>(r.ax * 31u + r.bx * 17u + r.cx * 7u + r.dx * 3u + r.flags +
                                 (r.cf ? 1u : 0u));
}

// A DOS call from inside the library (no safe point of its own).
Regs dos_call(Machine& m, uint16_t ax) {
    Regs r{};
    r.ax = ax;
    m.int86(0x21, r);
    return r;
}
} // namespace

// ---- ports, flag, vectors ------------------------------------------------------------------

uint8_t inp(uint16_t port) {
    Machine& m = current();
    m.enter();
    const uint8_t v = m.ports.read(port);
    m.leave_input(kKeyPort | port, v);
    return v;
}

uint8_t outp(uint16_t port, uint8_t value) {
    Machine& m = current();
    m.enter();
    m.ports.write(port, value);
    m.leave_productive();
    return value;
}

void outpw(uint16_t port, uint16_t value) {
    Machine& m = current();
    m.enter();
    m.ports.write(port, static_cast<uint8_t>(value));
    m.ports.write(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    m.leave_productive();
}

void disable() {
    Machine& m = current();
    m.enter();
    m.cpu.iflag = false;
    m.leave_input(kKeyFlag, 0);
}

void enable() {
    Machine& m = current();
    m.enter();
    m.cpu.iflag = true;
    m.leave_input(kKeyFlag | 1, 1);
}

unsigned save_disable() {
    Machine& m = current();
    m.enter();
    const unsigned was = m.cpu.iflag ? 1u : 0u;
    m.cpu.iflag = false;
    m.leave_input(kKeyFlag | 2, was);
    return was;
}

void restore_flags(unsigned saved) {
    Machine& m = current();
    m.enter();
    m.cpu.iflag = saved != 0;
    m.leave_input(kKeyFlag | 3, saved);
}

interrupt_handler getvect(int n) {
    Machine& m = current();
    m.enter();
    Regs r{};
    r.ax = static_cast<uint16_t>(0x3500 | (n & 0xFF));
    m.int86(0x21, r);
    m.leave_input(kKeyVector | static_cast<uint32_t>(n & 0xFF),
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r.vector)));
    return r.vector;
}

void setvect(int n, interrupt_handler handler) {
    Machine& m = current();
    m.enter();
    Regs r{};
    r.ax = static_cast<uint16_t>(0x2500 | (n & 0xFF));
    r.vector = handler;
    m.int86(0x21, r);
    m.leave_productive();
}

int int86x(int n, REGS* in, REGS* out, SREGS* seg) {
    Machine& m = current();
    m.enter();
    Regs r{};
    to_regs(in, seg, r);
    const auto num = static_cast<uint8_t>(n);
    const uint8_t ah = r.ah();
    const uint16_t ax = r.ax;
    m.int86(num, r);
    from_regs(r, out, seg);
    if (input_only(num, ah) && !(num == 0x33 && ax == 0))
        m.leave_input(kKeyInt | (static_cast<uint32_t>(num) << 8) | ah, digest(r));
    else if (num == 0x33 && (ax == 3 || ax == 5 || ax == 6))
        m.leave_input(kKeyInt | 0x3300 | ax, digest(r));
    else
        m.leave_productive();
    return out->x.ax;
}

int int86(int n, REGS* in, REGS* out) {
    SREGS seg{};
    return int86x(n, in, out, &seg);
}

// ---- memory ------------------------------------------------------------------------------------

uint8_t peekb(uint16_t seg, uint16_t off) {
    Machine& m = current();
    m.enter();
    const uint32_t a = vpc::linear(seg, off);
    if (a == 0x46C || a == 0x46D || a == 0x46E || a == 0x46F) {
        const uint32_t t = vpc::ticks_at(m.now());
        m.bda.set_dword(vpc::Bda::kTicks, t);
        m.watch_clock(vpc::time_of_tick(t + 1));
    }
    const uint8_t v = m.mem.read8(a);
    m.leave_input(kKeyMem | (a & 0xFFFF), v);
    return v;
}

uint16_t peek(uint16_t seg, uint16_t off) {
    const uint8_t lo = peekb(seg, off);
    const uint8_t hi = peekb(seg, static_cast<uint16_t>(off + 1));
    return static_cast<uint16_t>(lo | (hi << 8));
}

void pokeb(uint16_t seg, uint16_t off, uint8_t value) {
    Machine& m = current();
    m.enter();
    m.mem.write8(vpc::linear(seg, off), value);
    m.leave_productive();
}

void poke(uint16_t seg, uint16_t off, uint16_t value) {
    Machine& m = current();
    m.enter();
    m.mem.write8(vpc::linear(seg, off), static_cast<uint8_t>(value));
    m.mem.write8(vpc::linear(seg, static_cast<uint16_t>(off + 1)),
                 static_cast<uint8_t>(value >> 8));
    m.leave_productive();
}

uint8_t far_read(far_ptr p) {
    if (p.host) return *p.host;
    return peekb(p.seg, p.off);
}

void far_write(far_ptr p, uint8_t value) {
    if (p.host) {
        *p.host = value;
        return;
    }
    pokeb(p.seg, p.off, value);
}

void far_copy(far_ptr dst, far_ptr src, size_t n) {
    Machine& m = current();
    m.enter();
    for (size_t i = 0; i < n; ++i) {
        const auto so = static_cast<uint16_t>(src.off + i);
        const auto dof = static_cast<uint16_t>(dst.off + i);
        const uint8_t b = src.host ? src.host[i] : m.mem.read8(vpc::linear(src.seg, so));
        if (dst.host)
            dst.host[i] = b;
        else
            m.mem.write8(vpc::linear(dst.seg, dof), b);
    }
    m.leave_productive();
}

// ---- streams ---------------------------------------------------------------------------------

struct FILE {
    int handle = -1;
    bool eof = false;
    bool text = true;
    uint8_t buf[512];
    size_t pos = 0;
    size_t len = 0;
};

namespace {
FILE g_stdout{1};
FILE g_stderr{2};

int write_stream(FILE* f, const char* data, size_t n) {
    Machine& m = current();
    m.enter();
    if (f == &g_stdout || f == &g_stderr) {
        m.dos->console_write(data, n, f == &g_stderr);
    } else {
        Regs r{};
        r.ax = 0x4000;
        r.bx = static_cast<uint16_t>(f->handle);
        r.cx = static_cast<uint16_t>(n);
        r.ds_host = const_cast<char*>(data);
        m.int86(0x21, r);
    }
    m.leave_productive();
    return static_cast<int>(n);
}

// The next byte of a file opened for reading, or -1 at its end. In text mode a CR before an
// LF is dropped and Ctrl-Z ends the file, as a DOS C library reads text.
int next_byte(Machine& m, FILE* f) {
    for (;;) {
        if (f->pos == f->len) {
            if (f->eof) return -1;
            Regs r{};
            r.ax = 0x3F00;
            r.bx = static_cast<uint16_t>(f->handle);
            r.cx = sizeof f->buf;
            r.ds_host = f->buf;
            m.int86(0x21, r);
            f->pos = 0;
            f->len = r.cf ? 0 : r.ax;
            if (f->len == 0) {
                f->eof = true;
                return -1;
            }
        }
        const uint8_t b = f->buf[f->pos++];
        if (!f->text) return b;
        if (b == 0x1A) {
            f->eof = true;
            f->pos = f->len;
            return -1;
        }
        if (b == '\r') {
            if (f->pos == f->len && !f->eof) { // look ahead across the buffer's end
                Regs r{};
                r.ax = 0x3F00;
                r.bx = static_cast<uint16_t>(f->handle);
                r.cx = sizeof f->buf;
                r.ds_host = f->buf;
                m.int86(0x21, r);
                f->pos = 0;
                f->len = r.cf ? 0 : r.ax;
                if (f->len == 0) f->eof = true;
            }
            if (f->pos < f->len && f->buf[f->pos] == '\n') continue;
        }
        return b;
    }
}
} // namespace

FILE* stdout = &g_stdout;
FILE* stderr = &g_stderr;

int vfprintf(FILE* f, const char* fmt, va_list ap) {
    char buf[4096];
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) return n;
    return write_stream(f, buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

int printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

int fprintf(FILE* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

int fputs(const char* s, FILE* f) {
    return write_stream(f, s, std::strlen(s));
}

int puts(const char* s) {
    write_stream(stdout, s, std::strlen(s));
    return write_stream(stdout, "\n", 1);
}

int putchar(int c) {
    const char ch = static_cast<char>(c);
    write_stream(stdout, &ch, 1);
    return c & 0xFF;
}

int fflush(FILE*) {
    return 0;
} // the console is unbuffered; files are read-only here

FILE* fopen(const char* name, const char* mode) {
    Machine& m = current();
    m.enter();
    FILE* result = nullptr;
    if (mode && mode[0] == 'r') {
        Regs r{};
        r.ax = 0x3D00;
        r.ds_host = const_cast<char*>(name);
        m.int86(0x21, r);
        if (!r.cf) {
            void* mem = m.dos->heap.allocate(sizeof(FILE));
            if (mem) {
                result = new (mem) FILE{};
                result->handle = r.ax;
                result->text = std::strchr(mode, 'b') == nullptr;
            } else {
                Regs c{};
                c.ax = 0x3E00;
                c.bx = r.ax;
                m.int86(0x21, c);
            }
        }
    }
    m.leave_productive();
    return result;
}

char* fgets(char* buf, int n, FILE* f) {
    if (!f || n <= 0) return nullptr;
    Machine& m = current();
    m.enter();
    int i = 0;
    while (i < n - 1) {
        const int b = next_byte(m, f);
        if (b < 0) break;
        buf[i++] = static_cast<char>(b);
        if (b == '\n') break;
    }
    m.leave_productive();
    if (i == 0) return nullptr;
    buf[i] = '\0';
    return buf;
}

int fclose(FILE* f) {
    if (!f || f == &g_stdout || f == &g_stderr) return -1;
    Machine& m = current();
    m.enter();
    Regs r{};
    r.ax = 0x3E00;
    r.bx = static_cast<uint16_t>(f->handle);
    m.int86(0x21, r);
    f->~FILE();
    m.dos->heap.release(f);
    m.leave_productive();
    return 0;
}

void* malloc(size_t n) {
    return current().dos->heap.allocate(n);
}

void* calloc(size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    void* p = current().dos->heap.allocate(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

void free(void* p) {
    current().dos->heap.release(p);
}

void exit(int code) {
    Machine& m = current();
    m.enter();
    Regs r{};
    r.ax = static_cast<uint16_t>(0x4C00 | (code & 0xFF));
    m.int86(0x21, r);
    throw vpc::Terminated{code & 0xFF}; // not reached: DOS does not return from 4Ch
}

long time(long* t) {
    Machine& m = current();
    m.enter();
    const long s = static_cast<long>(m.dos->seconds());
    m.watch_clock((m.now() / vpc::kNsPerSec + 1) * vpc::kNsPerSec);
    m.leave_input(kKeyTime, static_cast<uint32_t>(s));
    if (t) *t = s;
    return s;
}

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
    m.leave_input(kKeyInt | 0x1003, static_cast<uint32_t>(x));
    return x;
}

int wherey() {
    Machine& m = current();
    m.enter();
    const int y = static_cast<int>(m.video->cursor_row()) + 1;
    m.leave_input(kKeyInt | 0x1004, static_cast<uint32_t>(y));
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

int kbhit() {
    Machine& m = current();
    m.enter();
    const Regs r = dos_call(m, 0x0B00);
    const int hit = r.al() ? 1 : 0;
    m.leave_input(kKeyKbhit, static_cast<uint32_t>(hit));
    return hit;
}

int getch() {
    Machine& m = current();
    m.enter();
    const Regs r = dos_call(m, 0x0700);
    m.leave_productive();
    return r.al();
}

void sound(unsigned hz) {
    Machine& m = current();
    m.enter();
    m.speaker_on(hz);
    m.leave_productive();
}

void nosound() {
    Machine& m = current();
    m.enter();
    m.speaker_off();
    m.leave_productive();
}

void delay(unsigned ms) {
    Machine& m = current();
    m.enter();
    const uint64_t until = m.now() + static_cast<uint64_t>(ms) * 1'000'000;
    while (m.clock().now() < until) {
        m.watch_clock(until);
        m.wait_step();
    }
    m.leave_productive();
}

} // namespace dos
