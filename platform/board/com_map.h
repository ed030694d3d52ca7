// Where the PC's four serial ports sit: their base addresses and the IRQ lines they drive
// (COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3).
#pragma once
#include <cstdint>

namespace vpc {

struct ComAddress {
    uint16_t base;
    unsigned irq;
};

constexpr unsigned kComPorts = 4;
constexpr ComAddress kComMap[kComPorts] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

} // namespace vpc
