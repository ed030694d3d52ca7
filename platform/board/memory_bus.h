// The first megabyte as segment:offset. RAM below A0000h (the interrupt vector area, the BIOS
// data area), the video window A0000h-BFFFFh handed to the adapter, nothing above.
#pragma once
#include <cstdint>
#include <vector>

namespace vpc {

class MemoryDevice {
public:
    virtual ~MemoryDevice() = default;
    virtual uint8_t mem_read(uint32_t linear) = 0;
    virtual void mem_write(uint32_t linear, uint8_t value) = 0;
};

constexpr uint32_t linear(uint16_t seg, uint16_t off) {
    return ((static_cast<uint32_t>(seg) << 4) + off) & 0xFFFFF;
}

class MemoryBus {
public:
    static constexpr uint32_t kVideoStart = 0xA0000;
    static constexpr uint32_t kVideoEnd = 0xC0000;

    MemoryBus() : ram_(kVideoStart, 0) {}
    void attach_video(MemoryDevice* dev) { video_ = dev; }

    uint8_t read8(uint32_t a) {
        if (a < kVideoStart) return ram_[a];
        if (a < kVideoEnd && video_) return video_->mem_read(a);
        return 0xFF;
    }
    void write8(uint32_t a, uint8_t v) {
        if (a < kVideoStart)
            ram_[a] = v;
        else if (a < kVideoEnd && video_)
            video_->mem_write(a, v);
    }
    uint16_t read16(uint32_t a) {
        return static_cast<uint16_t>(read8(a) | (read8((a + 1) & 0xFFFFF) << 8));
    }
    void write16(uint32_t a, uint16_t v) {
        write8(a, static_cast<uint8_t>(v));
        write8((a + 1) & 0xFFFFF, static_cast<uint8_t>(v >> 8));
    }
    uint32_t read32(uint32_t a) { return read16(a) | (static_cast<uint32_t>(read16(a + 2)) << 16); }
    void write32(uint32_t a, uint32_t v) {
        write16(a, static_cast<uint16_t>(v));
        write16(a + 2, static_cast<uint16_t>(v >> 16));
    }

    // Conventional RAM, for the BIOS data area accessors.
    uint8_t* ram() { return ram_.data(); }

private:
    std::vector<uint8_t> ram_;
    MemoryDevice* video_ = nullptr;
};

} // namespace vpc
