// What the C library's files share: the keys by which input-only calls tell the idle rule
// what they read, and DOS calls made from inside the library.
#pragma once
#include <cstdint>

#include "platform/board/machine.h"

namespace dos::clib {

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

// A DOS call from inside the library (no safe point of its own).
inline vpc::Regs dos_call(vpc::Machine& m, uint16_t ax) {
    vpc::Regs r{};
    r.ax = ax;
    m.int86(0x21, r);
    return r;
}

} // namespace dos::clib
