// The processor as the programs see it: the interrupt flag, the vector table and the
// register block that software interrupts pass. Handlers are C++ functions; a BIOS or DOS
// service reads and writes the register block of the call in progress.
#pragma once
#include <cstdint>

namespace vpc {

using Handler = void (*)();
// The mouse driver's event routine: (AX condition bits, BX buttons, CX x, DX y).
using EventRoutine = void (*)(uint16_t, uint16_t, uint16_t, uint16_t);

struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0;
    uint16_t es = 0, ds = 0;
    uint16_t flags = 0;
    bool cf = false;
    // Far pointers to program data travel as host pointers beside the segment registers.
    void* es_host = nullptr;
    void* ds_host = nullptr;
    EventRoutine routine = nullptr;
    Handler vector = nullptr; // DOS 25h/35h: the handler set or returned

    uint8_t al() const { return static_cast<uint8_t>(ax); }
    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t bl() const { return static_cast<uint8_t>(bx); }
    uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
    uint8_t cl() const { return static_cast<uint8_t>(cx); }
    uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
    uint8_t dl() const { return static_cast<uint8_t>(dx); }
    uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
    static void set_lo(uint16_t& r, uint8_t v) { r = static_cast<uint16_t>((r & 0xFF00) | v); }
    static void set_hi(uint16_t& r, uint8_t v) {
        r = static_cast<uint16_t>((r & 0x00FF) | (v << 8));
    }
    void set_al(uint8_t v) { set_lo(ax, v); }
    void set_ah(uint8_t v) { set_hi(ax, v); }
    void set_bl(uint8_t v) { set_lo(bx, v); }
    void set_bh(uint8_t v) { set_hi(bx, v); }
    void set_cl(uint8_t v) { set_lo(cx, v); }
    void set_ch(uint8_t v) { set_hi(cx, v); }
    void set_dl(uint8_t v) { set_lo(dx, v); }
    void set_dh(uint8_t v) { set_hi(dx, v); }
};

struct Cpu {
    bool iflag = true;
    bool in_handler = false; // a hardware interrupt handler is running
    Handler vectors[256] = {};
    Regs regs; // the register block of the software interrupt in progress
};

} // namespace vpc
