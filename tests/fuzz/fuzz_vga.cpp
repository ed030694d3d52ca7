// The VGA under any sequence of port accesses and accesses to its memory window. After every
// step: nothing outside the window's decoded range is read or written; a write reaches only
// planes the map mask enables; with the write path left plain (write mode 0, no rotation, no
// logical function, no set/reset, all bits) a byte written reads back from the plane it
// landed in; the DAC gives 6-bit values; a font block with its 256 glyphs lies inside plane 2.
#include "fuzz_input.h"
#include "platform/chips/vga.h"

namespace {

using vpc::Vga;

// The plane address and planes a write goes to, and the address and plane a read comes from,
// as the sequencer's memory mode and the graphics controller's mode and read map select say.
struct Route {
    uint32_t addr;
    uint8_t planes;
};
int32_t window(const Vga& v, uint32_t offset) {
    switch ((v.gc(6) >> 2) & 3) {
    case 0:
        return offset < 0x20000 ? static_cast<int32_t>(offset & 0xFFFF) : -1;
    case 1:
        return offset < 0x10000 ? static_cast<int32_t>(offset) : -1;
    case 2:
        return offset >= 0x10000 && offset < 0x18000 ? static_cast<int32_t>(offset - 0x10000) : -1;
    default:
        return offset >= 0x18000 && offset < 0x20000 ? static_cast<int32_t>(offset - 0x18000) : -1;
    }
}
Route write_route(const Vga& v, uint32_t a) {
    const uint8_t mask = v.seq(2) & 0x0F;
    if (v.seq(4) & 0x08) return {a & ~3u, static_cast<uint8_t>(mask & (1u << (a & 3)))};
    if (!(v.seq(4) & 0x04)) return {a & ~1u, static_cast<uint8_t>(mask & ((a & 1) ? 0x0A : 0x05))};
    return {a, mask};
}
Route read_route(const Vga& v, uint32_t a) {
    if (v.seq(4) & 0x08) return {a & ~3u, static_cast<uint8_t>(1u << (a & 3))};
    if (v.gc(5) & 0x10) return {a & ~1u, static_cast<uint8_t>(1u << ((v.gc(4) & 2) | (a & 1)))};
    return {a, static_cast<uint8_t>(1u << (v.gc(4) & 3))};
}
bool plain_writes(const Vga& v) {
    return (v.gc(5) & 3) == 0 && (v.gc(1) & 0x0F) == 0 && v.gc(3) == 0 && v.gc(8) == 0xFF;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Vga* vga = new Vga; // 256 KiB of planes: made once, reset to its first state per input
    static const Vga fresh;
    *vga = fresh;
    Vga& v = *vga;
    fuzz::Input in(data, size);
    while (!in.empty()) {
        const uint8_t op = in.byte();
        switch (op & 3) {
        case 0: { // a port write, most often to the adapter's own ports
            const unsigned port = (op >> 2) & 0x3F;
            v.write(port < 0x30 ? port : 0x10 + (port & 0x0F), in.byte());
            break;
        }
        case 1: {
            const unsigned port = (op >> 2) & 0x3F;
            const uint8_t r = v.read(port < 0x30 ? port : 0x10 + (port & 0x0F));
            if (port == Vga::kDacData) FUZZ_CHECK(r <= 0x3F);
            break;
        }
        case 2: {                                         // a memory write
            const uint32_t offset = in.dword() % 0x24000; // some past the window's end
            const uint8_t value = in.byte();
            const int32_t w = window(v, offset);
            const bool decoded = v.decoded(offset);
            FUZZ_CHECK(decoded == (w >= 0 && (v.misc() & 0x02)));
            const bool plain = plain_writes(v);
            const uint8_t planes = v.mem_write(offset, value);
            if (!decoded) {
                FUZZ_CHECK(planes == 0);
                break;
            }
            const Route wr = write_route(v, static_cast<uint32_t>(w));
            FUZZ_CHECK(planes == wr.planes);
            FUZZ_CHECK(wr.addr < Vga::kPlaneSize);
            if (plain) {
                for (unsigned p = 0; p < 4; ++p)
                    if (planes & (1u << p)) FUZZ_CHECK(v.plane(p)[wr.addr] == value);
                const Route rd = read_route(v, static_cast<uint32_t>(w));
                if (!(v.gc(5) & 0x08) && rd.addr == wr.addr && (rd.planes & planes))
                    FUZZ_CHECK(v.mem_read(offset) == value);
            }
            break;
        }
        default: { // a memory read
            const uint32_t offset = in.dword() % 0x24000;
            const uint8_t r = v.mem_read(offset);
            if (!v.decoded(offset)) FUZZ_CHECK(r == 0xFF);
            break;
        }
        }
        for (unsigned attr : {0x00u, 0x08u})
            FUZZ_CHECK(v.font_block_offset(static_cast<uint8_t>(attr)) + 256u * 32 <=
                       Vga::kPlaneSize);
        for (unsigned n = 0; n < 256; n += 85)
            for (unsigned c = 0; c < 3; ++c)
                FUZZ_CHECK(v.dac(n)[c] <= 0x3F);
        FUZZ_CHECK(v.scan_lines_per_row() >= 1 && v.scan_lines_per_row() <= 32);
        FUZZ_CHECK(v.display_lines() >= 1 && v.display_lines() <= 1024);
    }
    return 0;
}
