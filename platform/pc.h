// The programs' whole view of the machine: the DOS C library they were written against, port
// I/O, the interrupt flag, vectors, software interrupts and machine memory. Thin forwards to
// the board; no logic here. Program modules are written inside namespace dos, so these names
// take the place of the host's.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace dos {

// ---- ports, the interrupt flag, vectors ---------------------------------------------------
uint8_t inp(uint16_t port);
uint8_t outp(uint16_t port, uint8_t value);
// Low byte to `port`, high byte to `port + 1`.
void outpw(uint16_t port, uint16_t value);

void disable();
void enable();
// The flag as it was (nonzero: set), interrupts disabled; and back.
unsigned save_disable();
void restore_flags(unsigned saved);

using interrupt_handler = void (*)();
interrupt_handler getvect(int n);
void setvect(int n, interrupt_handler handler);

// ---- software interrupts --------------------------------------------------------------------
struct WORDREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};
// The mouse driver's event routine: (AX condition bits, BX buttons, CX x, DX y).
using event_routine = void (*)(uint16_t, uint16_t, uint16_t, uint16_t);
// Segment registers. A far pointer to program data travels as a host pointer beside them
// (ES:DX to a palette, DS:DX to a file name, ES:DX to the mouse event routine).
struct SREGS {
    uint16_t es, cs, ss, ds;
    void* es_ptr;
    void* ds_ptr;
    event_routine es_routine;
};
int int86(int n, REGS* in, REGS* out);
int int86x(int n, REGS* in, REGS* out, SREGS* seg);

// ---- memory --------------------------------------------------------------------------------
// A far pointer: machine memory as segment:offset, or program data (host set).
struct far_ptr {
    uint16_t seg = 0;
    uint16_t off = 0;
    uint8_t* host = nullptr;
};
inline far_ptr MK_FP(uint16_t seg, uint16_t off) {
    return far_ptr{seg, off, nullptr};
}
inline far_ptr data_ptr(void* p) {
    return far_ptr{0, 0, static_cast<uint8_t*>(p)};
}
// The pointer `n` bytes on; a machine offset wraps within its segment.
inline far_ptr far_offset(far_ptr p, size_t n) {
    if (p.host)
        p.host += n;
    else
        p.off = static_cast<uint16_t>(p.off + n);
    return p;
}
inline uint16_t FP_SEG(far_ptr p) {
    return p.seg;
}
inline uint16_t FP_OFF(far_ptr p) {
    return p.off;
}

uint8_t peekb(uint16_t seg, uint16_t off);
uint16_t peek(uint16_t seg, uint16_t off);
void pokeb(uint16_t seg, uint16_t off, uint8_t value);
void poke(uint16_t seg, uint16_t off, uint16_t value);
uint8_t far_read(far_ptr p);
void far_write(far_ptr p, uint8_t value);
// One block copy of `n` bytes in ascending order, offsets wrapping within their segment.
void far_copy(far_ptr dst, far_ptr src, size_t n);

// The parameter block of DOS load and execute (4B00h) at ES:BX: the segment of the child's
// environment (0: the caller's), the command tail (its length, the text, a CR) and the two
// FCBs, which are not used here.
struct EXECBLOCK {
    uint16_t envseg;
    far_ptr cmdtail;
    far_ptr fcb1;
    far_ptr fcb2;
};

// ---- the C library ----------------------------------------------------------------------------
struct FILE;
extern FILE* stdin; // a line at a time through DOS line input, echoed
extern FILE* stdout;
extern FILE* stderr;

int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int fprintf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(FILE* f, const char* fmt, va_list ap);
int puts(const char* s);
int fputs(const char* s, FILE* f);
int putchar(int c);
int fflush(FILE* f);
// Text mode only: a CR LF line end reads as a line feed; opening a directory fails.
FILE* fopen(const char* name, const char* mode);
char* fgets(char* buf, int n, FILE* f);
int fclose(FILE* f);

void* malloc(size_t n);
void* calloc(size_t count, size_t size);
void free(void* p);

[[noreturn]] void exit(int code);

// Directories and child programs. A failed call returns -1 and leaves the DOS error number in
// _doserrno: 2 file not found, 3 path not found, 5 access denied (a directory that exists
// already, a file that is not executable), 8 not enough memory.
extern int _doserrno;
int mkdir(const char* path);
// Runs a program and waits for it (P_WAIT only). It is looked for as DOS looks for it (the
// current directory, then each folder of PATH) and gets the caller's environment and the
// command tail made of a blank and each argument after arg0 in turn (an empty argument adds
// nothing). Returns the child's exit code, or -1.
constexpr int P_WAIT = 0;
int spawnlp(int mode, const char* path, const char* arg0, ...);
int spawnvp(int mode, const char* path, const char* const argv[]);
// Seconds since 1970.
long time(long* t);

// ---- the console -------------------------------------------------------------------------------
void clrscr();
void gotoxy(int col, int row); // 1-based
int wherex();
int wherey();
void textcolor(int colour);
void textbackground(int colour);
int cprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int cputs(const char* s);
// Reads a line with DOS line input: s[0] holds the most characters to take, plus one; on
// return s[1] holds how many were typed and the text starts at s[2], ended by a NUL.
char* cgets(char* s);
int kbhit();
int getch();

void sound(unsigned hz);
void nosound();
void delay(unsigned ms);

} // namespace dos
