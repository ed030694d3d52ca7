// The VGA: sequencer, graphics controller, attribute controller, CRT controller, DAC and the
// four 64 KiB planes of display memory behind the processor's window at A0000h-BFFFFh.
//
// Port offsets are relative to 3B0h, so one map covers the monochrome CRTC (3B4h/3B5h, input
// status 3BAh), the adapter's own ports (3C0h-3CFh) and the colour CRTC (3D4h/3D5h, input
// status 3DAh). The CRTC and input status 1 answer at 3Bxh or 3Dxh as bit 0 of the
// miscellaneous output register selects; the other address reads FFh.
//
// Memory is addressed as the sequencer's memory mode register and the graphics controller
// choose: chain-4 (mode 13h: byte a lives in plane a & 3), odd/even (text: even addresses in
// plane 0, odd ones in plane 1) or planar (each write goes to the planes the map mask
// enables, a read comes from the plane read map select names). Writes pass through the
// graphics controller's write modes, rotate, logical function and bit mask; reads load the
// four latches.
#pragma once
#include <array>
#include <cstdint>

namespace vpc {

class Vga {
public:
    static constexpr unsigned kPlaneSize = 0x10000;

    // Port offsets from 3B0h.
    enum Port : unsigned {
        kCrtcIndexMono = 0x04,
        kCrtcDataMono = 0x05,
        kStatusMono = 0x0A,
        kAttr = 0x10,          // 3C0h: index/data, a flip-flop reset by reading input status 1
        kAttrRead = 0x11,      // 3C1h
        kMiscWrite = 0x12,     // 3C2h write; input status 0 on read
        kSeqIndex = 0x14,      // 3C4h
        kSeqData = 0x15,       // 3C5h
        kPelMask = 0x16,       // 3C6h
        kDacReadIndex = 0x17,  // 3C7h write; DAC state on read
        kDacWriteIndex = 0x18, // 3C8h
        kDacData = 0x19,       // 3C9h
        kFeatureRead = 0x1A,   // 3CAh
        kMiscRead = 0x1C,      // 3CCh
        kGcIndex = 0x1E,       // 3CEh
        kGcData = 0x1F,        // 3CFh
        kCrtcIndexColour = 0x24,
        kCrtcDataColour = 0x25,
        kStatusColour = 0x2A,
    };

    Vga();

    uint8_t read(unsigned reg);
    void write(unsigned reg, uint8_t value);

    // The processor's memory window: `offset` counts from A0000h (0 to 1FFFFh). Addresses the
    // graphics controller's memory map does not decode, and every address while the
    // miscellaneous output register disables display memory (bit 1), read FFh and drop
    // writes. A write returns the planes it reached (bit p for plane p; 0 when dropped).
    uint8_t mem_read(uint32_t offset);
    uint8_t mem_write(uint32_t offset, uint8_t value);
    // Whether `offset` is decoded now.
    bool decoded(uint32_t offset) const;
    // The plane address a processor access at `offset` reaches, -1 where nothing is decoded.
    int32_t window_address(uint32_t offset) const;
    // Whether the processor reaches the text the display shows as text memory: display
    // memory enabled, odd/even addressing for writes and reads, memory mapped at B8000h
    // (B0000h with the CRTC at 3Bxh).
    bool text_addressing() const;

    // Direct access for the BIOS and the views.
    uint8_t* plane(unsigned p) { return planes_[p & 3].data(); }
    const uint8_t* plane(unsigned p) const { return planes_[p & 3].data(); }
    uint8_t seq(unsigned i) const { return seq_[i & 7]; }
    void set_seq(unsigned i, uint8_t v) { seq_[i & 7] = v; }
    uint8_t gc(unsigned i) const { return gc_[i & 15]; }
    void set_gc(unsigned i, uint8_t v);
    uint8_t attr(unsigned i) const { return attr_[i & 31]; }
    void set_attr(unsigned i, uint8_t v) { attr_[i & 31] = v; }
    uint8_t crtc(unsigned i) const { return crtc_[i & 31]; }
    unsigned crtc_index() const { return crtc_index_; }
    void set_crtc(unsigned i, uint8_t v) { crtc_[i & 31] = v; }
    uint8_t misc() const { return misc_; }
    void set_misc(uint8_t v) { misc_ = v; }
    uint8_t pel_mask() const { return pel_mask_; }
    void set_pel_mask(uint8_t v) { pel_mask_ = v; }
    const uint8_t* dac(unsigned n) const { return dac_[n & 0xFF].data(); }
    void set_dac(unsigned n, uint8_t r, uint8_t g, uint8_t b) {
        dac_[n & 0xFF] = {static_cast<uint8_t>(r & 0x3F), static_cast<uint8_t>(g & 0x3F),
                          static_cast<uint8_t>(b & 0x3F)};
    }

    // What the CRT controller and the attribute controller are set up to show.
    bool graphics() const { return attr_[0x10] & 0x01; }
    bool colour256() const { return attr_[0x10] & 0x40; }
    unsigned columns() const { return crtc_[0x01] + 1u; } // character clocks per line
    unsigned scan_lines_per_row() const { return (crtc_[0x09] & 0x1F) + 1u; }
    unsigned display_lines() const;                      // vertical display end + 1
    unsigned line_offset() const { return crtc_[0x13]; } // words (text) or dwords (13h)
    unsigned start_address() const { return (crtc_[0x0C] << 8) | crtc_[0x0D]; }
    unsigned cursor_address() const { return (crtc_[0x0E] << 8) | crtc_[0x0F]; }
    // The DAC register a 4-bit text colour selects: palette register (under the colour
    // plane enable mask), then the colour select bits.
    uint8_t text_colour(unsigned c) const;
    // The glyph a text cell shows: 32 bytes in plane 2, one a scan line, in the font block
    // the character map select register names for the attribute (bit 3 chooses between
    // map A and map B; both are block 0 after a mode set).
    const uint8_t* glyph(uint8_t ch, uint8_t attr) const {
        return planes_[2].data() + font_block_offset(attr) + ch * 32u;
    }
    unsigned font_block_offset(uint8_t attr) const;

private:
    bool crtc_decoded(unsigned reg) const;
    uint8_t read_status1();
    void load_latches(uint32_t addr);
    void write_planes(uint32_t addr, uint8_t planes, uint8_t value);
    uint8_t alu(unsigned p, uint8_t data) const;
    void update_fast_path();

    std::array<std::array<uint8_t, kPlaneSize>, 4> planes_{};
    std::array<uint8_t, 4> latch_{};
    std::array<uint8_t, 8> seq_{};
    std::array<uint8_t, 16> gc_{};
    std::array<uint8_t, 32> attr_{};
    std::array<uint8_t, 32> crtc_{};
    std::array<std::array<uint8_t, 3>, 256> dac_{};
    uint8_t misc_ = 0x67;
    uint8_t seq_index_ = 0, gc_index_ = 0, crtc_index_ = 0;
    uint8_t attr_index_ = 0; // with bit 5, the palette address source
    bool attr_data_next_ = false;
    uint8_t pel_mask_ = 0xFF;
    uint8_t dac_write_ = 0, dac_read_ = 0;
    uint8_t dac_write_step_ = 0, dac_read_step_ = 0;
    bool dac_reading_ = false; // the last index written was the read index (3C7h)
    uint8_t dac_pending_[3] = {};
    uint8_t status_toggle_ = 0;
    bool plain_writes_ = true; // write mode 0 with no rotate, set/reset, function or bit mask
};

} // namespace vpc
