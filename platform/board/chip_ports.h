// Maps a chip's read(reg)/write(reg, value) onto the port bus.
#pragma once
#include "platform/board/port_bus.h"

namespace vpc {

template <class Chip> class ChipPorts final : public PortDevice {
public:
    explicit ChipPorts(Chip& chip) : chip_(chip) {}
    uint8_t port_read(unsigned reg) override { return chip_.read(reg); }
    void port_write(unsigned reg, uint8_t value) override { chip_.write(reg, value); }

private:
    Chip& chip_;
};

} // namespace vpc
