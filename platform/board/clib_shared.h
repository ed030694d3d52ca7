// What the C library's files share: the identities by which input-only calls tell the idle
// rule which read they made, and DOS calls made from inside the library.
#pragma once
#include <cstdint>

#include "platform/board/machine.h"

namespace dos::clib {

// Which read an input-only call made (the kind here, ored with the port, vector, service or
// address), for the idle rule's "returned nothing new": the same read with the same value.
enum : uint32_t {
    kReadPort = 0x010000,
    kReadFlag = 0x020000,
    kReadVector = 0x030000,
    kReadInt = 0x040000,
    kReadMem = 0x050000,
    kReadKbhit = 0x060000,
    kReadTime = 0x070000,
};

// A DOS call from inside the library (no safe point of its own).
inline vpc::Regs dos_call(vpc::Machine& m, uint16_t ax) {
    vpc::Regs r{};
    r.ax = ax;
    m.int86(0x21, r);
    return r;
}

} // namespace dos::clib
