// The byte-wide I/O port space. Unclaimed ports read FFh and ignore writes.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace vpc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    // `reg` is the offset from the base the device was mapped at.
    virtual uint8_t port_read(unsigned reg) = 0;
    virtual void port_write(unsigned reg, uint8_t value) = 0;
};

class PortBus {
public:
    PortBus();
    void map(uint16_t base, unsigned count, PortDevice* dev);
    void unmap(uint16_t base, unsigned count);

    uint8_t read(uint16_t port) {
        const Slot& s = slots_[port];
        const uint8_t v = s.dev ? s.dev->port_read(port - s.base) : 0xFF;
        if (trace) trace(port, v, false);
        return v;
    }
    void write(uint16_t port, uint8_t value) {
        if (trace) trace(port, value, true);
        const Slot& s = slots_[port];
        if (s.dev) s.dev->port_write(port - s.base, value);
    }

    // Sees every access: (port, value, is_write). Tests use it to check exact sequences.
    std::function<void(uint16_t, uint8_t, bool)> trace;

private:
    struct Slot {
        PortDevice* dev = nullptr;
        uint16_t base = 0;
    };
    std::vector<Slot> slots_;
};

} // namespace vpc
