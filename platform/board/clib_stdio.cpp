// The DOS C library's streams: standard input (a line at a time through DOS line input),
// standard output and error on the DOS console, and files opened for reading in text mode
// through DOS.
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
FILE g_stdin{0};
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

// Refills the stream's buffer through DOS; false at the end of the file.
bool refill(Machine& m, FILE* f) {
    Regs r{};
    r.ax = 0x3F00;
    r.bx = static_cast<uint16_t>(f->handle);
    r.cx = sizeof f->buf;
    r.ds_host = f->buf;
    m.int86(0x21, r);
    f->pos = 0;
    f->len = r.cf ? 0 : r.ax;
    if (f->len == 0) f->eof = true;
    return f->len != 0;
}

// The next byte of a file opened for reading, or -1 at its end. In text mode a CR before an
// LF is dropped and Ctrl-Z ends the file, as a DOS C library reads text.
int next_byte(Machine& m, FILE* f) {
    for (;;) {
        if (f->pos == f->len && (f->eof || !refill(m, f))) return -1;
        const uint8_t b = f->buf[f->pos++];
        if (!f->text) return b;
        if (b == 0x1A) {
            f->eof = true;
            f->pos = f->len;
            return -1;
        }
        if (b == '\r') {
            // The look-ahead for the LF may cross the buffer's end. The CR is the last byte
            // taken, so the refill loses nothing.
            if (f->pos == f->len && !f->eof) refill(m, f);
            if (f->pos < f->len && f->buf[f->pos] == '\n') continue;
        }
        return b;
    }
}
} // namespace

FILE* stdin = &g_stdin;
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
    if (!f || f == &g_stdin || f == &g_stdout || f == &g_stderr) return -1;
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

} // namespace dos
