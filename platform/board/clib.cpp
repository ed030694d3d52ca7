// The DOS C library of platform/pc.h: ports, the interrupt flag, vectors, software interrupts,
// machine memory, allocation, exit and time. Each call is a safe point: the machine catches up
// first, the call does its effect, then the machine may deliver one interrupt and keeps its
// idle accounting.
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

namespace {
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
    default: // the mouse driver's reads go by AX: see int86x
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

// What a read-only service returned, folded into one value: the same registers again are
// nothing new.
uint32_t registers_fingerprint(const Regs& r) {
    return static_cast<uint32_t>(r.ax * 31u + r.bx * 17u + r.cx * 7u + r.dx * 3u + r.flags +
                                 (r.cf ? 1u : 0u));
}

} // namespace

// ---- ports, flag, vectors ------------------------------------------------------------------

uint8_t inp(uint16_t port) {
    Machine& m = current();
    m.enter();
    const uint8_t v = m.ports.read(port);
    m.leave_input(kReadPort | port, v);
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
    m.leave_quiet();
}

void enable() {
    Machine& m = current();
    m.enter();
    m.cpu.iflag = true;
    m.leave_quiet();
}

unsigned save_disable() {
    Machine& m = current();
    m.enter();
    const unsigned was = m.cpu.iflag ? 1u : 0u;
    m.cpu.iflag = false;
    m.leave_input(kReadFlag | 2, was);
    return was;
}

void restore_flags(unsigned saved) {
    Machine& m = current();
    m.enter();
    m.cpu.iflag = saved != 0;
    m.leave_quiet();
}

interrupt_handler getvect(int n) {
    Machine& m = current();
    m.enter();
    Regs r{};
    r.ax = static_cast<uint16_t>(0x3500 | (n & 0xFF));
    m.int86(0x21, r);
    m.leave_input(kReadVector | static_cast<uint32_t>(n & 0xFF),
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
    if (input_only(num, ah))
        m.leave_input(kReadInt | (static_cast<uint32_t>(num) << 8) | ah, registers_fingerprint(r));
    else if (num == 0x33 && (ax == 3 || ax == 5 || ax == 6))
        m.leave_input(kReadInt | 0x3300 | ax, registers_fingerprint(r));
    else
        m.leave_productive();
    return out->x.ax;
}

int int86(int n, REGS* in, REGS* out) {
    SREGS seg{};
    return int86x(n, in, out, &seg);
}

// ---- memory ------------------------------------------------------------------------------------

namespace {
// A byte of machine memory; the BIOS tick count is brought up to date when it is read.
uint8_t read_byte(Machine& m, uint32_t a) {
    if (a >= 0x46C && a <= 0x46F) {
        const uint64_t t = vpc::ticks_at(m.now());
        m.bda.set_dword(vpc::Bda::kTicks, static_cast<uint32_t>(t)); // the data area's 32 bits
        m.watch_clock(vpc::time_of_tick(t + 1));
    }
    return m.mem.read8(a);
}

// Display memory changes only by the program's own writes (its handlers' included, and a
// handler's run is progress anyway), so reading it is never a wait: a program that reads the
// same glyphs or cells again while it draws is working, not polling.
bool display_memory(uint32_t a) {
    return a >= vpc::MemoryBus::kVideoStart && a < vpc::MemoryBus::kVideoEnd;
}
} // namespace

uint8_t peekb(uint16_t seg, uint16_t off) {
    Machine& m = current();
    m.enter();
    const uint32_t a = vpc::linear(seg, off);
    const uint8_t v = read_byte(m, a);
    if (display_memory(a))
        m.leave_productive();
    else
        m.leave_input(kReadMem | (a & 0xFFFF), v);
    return v;
}

// Both bytes at one safe point, so that no handler runs between them.
uint16_t peek(uint16_t seg, uint16_t off) {
    Machine& m = current();
    m.enter();
    const uint32_t a = vpc::linear(seg, off);
    const uint8_t lo = read_byte(m, a);
    const uint8_t hi = read_byte(m, vpc::linear(seg, static_cast<uint16_t>(off + 1)));
    const auto v = static_cast<uint16_t>(lo | (hi << 8));
    if (display_memory(a))
        m.leave_productive();
    else
        m.leave_input(kReadMem | 0x8000u | (a & 0x7FFF), v);
    return v;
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
    m.leave_input(kReadTime, static_cast<uint32_t>(s));
    if (t) *t = s;
    return s;
}

} // namespace dos
