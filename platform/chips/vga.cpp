#include "platform/chips/vga.h"

namespace vpc {

Vga::Vga() {
    // Power-on: colour text addressing, odd/even, planes 0 and 1 writable, the attribute
    // controller showing every colour plane. The BIOS programs the rest at its mode set.
    seq_[2] = 0x03;
    seq_[4] = 0x02;
    gc_[5] = 0x10;
    gc_[6] = 0x0E;
    gc_[8] = 0xFF;
    attr_[0x12] = 0x0F;
    update_fast_path();
}

void Vga::set_gc(unsigned i, uint8_t v) {
    gc_[i & 15] = v;
    update_fast_path();
}

void Vga::update_fast_path() {
    plain_writes_ = (gc_[5] & 3) == 0 && (gc_[1] & 0x0F) == 0 && gc_[3] == 0 && gc_[8] == 0xFF;
}

unsigned Vga::display_lines() const {
    const unsigned overflow = crtc_[0x07];
    return (crtc_[0x12] | ((overflow & 0x02) << 7) | ((overflow & 0x40) << 3)) + 1u;
}

uint8_t Vga::text_colour(unsigned c) const {
    uint8_t p = attr_[c & attr_[0x12] & 0x0F] & 0x3F;
    // Mode control bit 7: bits 5-4 of the DAC index come from colour select bits 1-0.
    if (attr_[0x10] & 0x80) p = static_cast<uint8_t>((p & 0x0F) | ((attr_[0x14] & 0x03) << 4));
    return static_cast<uint8_t>(((attr_[0x14] & 0x0C) << 4) | p);
}

unsigned Vga::font_block_offset(uint8_t attr) const {
    // Character map select: map A in bits 5, 3-2 (attribute bit 3 set), map B in bits 4, 1-0.
    const uint8_t cms = seq_[3];
    const unsigned block =
        (attr & 0x08) ? (((cms >> 2) & 3) | ((cms >> 3) & 4)) : ((cms & 3) | ((cms >> 2) & 4));
    // Blocks 0-3 start every 16 KB; blocks 4-7 8 KB above them.
    return (block & 3) * 0x4000u + ((block & 4) ? 0x2000u : 0u);
}

// ---- ports -----------------------------------------------------------------------------

bool Vga::crtc_decoded(unsigned reg) const {
    // Miscellaneous output bit 0: CRTC and input status 1 at 3Dxh when set, 3Bxh when clear.
    const bool colour = misc_ & 0x01;
    return (reg >= 0x20) == colour;
}

uint8_t Vga::read_status1() {
    // Input status 1 also resets the attribute controller's flip-flop to the index state.
    attr_data_next_ = false;
    // Display enable (bit 0) and vertical retrace (bit 3) alternate on every read, so that
    // a program waiting for either edge of the retrace always sees it come.
    status_toggle_ ^= 0x09;
    return status_toggle_;
}

uint8_t Vga::read(unsigned reg) {
    switch (reg) {
    case kCrtcIndexMono:
    case kCrtcIndexColour:
        return crtc_decoded(reg) ? crtc_index_ : 0xFF;
    case kCrtcDataMono:
    case kCrtcDataColour:
        return crtc_decoded(reg) ? crtc_[crtc_index_ & 31] : 0xFF;
    case kStatusMono:
    case kStatusColour:
        return crtc_decoded(reg) ? read_status1() : 0xFF;
    case kAttr:
        return attr_index_;
    case kAttrRead:
        return attr_[attr_index_ & 31];
    case kMiscWrite:
        return 0x10; // input status 0: switch sense high, no retrace interrupt
    case kSeqIndex:
        return seq_index_;
    case kSeqData:
        return seq_[seq_index_ & 7];
    case kPelMask:
        return pel_mask_;
    case kDacReadIndex:
        return dac_reading_ ? 0x03 : 0x00;
    case kDacWriteIndex:
        return dac_write_;
    case kDacData: {
        const uint8_t v = dac_[dac_read_][dac_read_step_];
        if (++dac_read_step_ == 3) {
            dac_read_step_ = 0;
            ++dac_read_;
        }
        return v;
    }
    case kFeatureRead:
        return 0x00;
    case kMiscRead:
        return misc_;
    case kGcIndex:
        return gc_index_;
    case kGcData:
        return gc_[gc_index_ & 15];
    default:
        return 0xFF;
    }
}

void Vga::write(unsigned reg, uint8_t value) {
    switch (reg) {
    case kCrtcIndexMono:
    case kCrtcIndexColour:
        if (crtc_decoded(reg)) crtc_index_ = value & 0x3F;
        break;
    case kCrtcDataMono:
    case kCrtcDataColour:
        if (crtc_decoded(reg) && crtc_index_ < 32) crtc_[crtc_index_] = value;
        break;
    case kAttr:
        if (attr_data_next_) {
            const unsigned i = attr_index_ & 0x1F;
            if (i <= 0x14) attr_[i] = value;
        } else {
            attr_index_ = value & 0x3F;
        }
        attr_data_next_ = !attr_data_next_;
        break;
    case kMiscWrite:
        misc_ = value;
        break;
    case kSeqIndex:
        seq_index_ = value & 0x07;
        break;
    case kSeqData:
        seq_[seq_index_] = value;
        break;
    case kPelMask:
        pel_mask_ = value;
        break;
    case kDacReadIndex:
        dac_read_ = value;
        dac_read_step_ = 0;
        dac_reading_ = true;
        break;
    case kDacWriteIndex:
        dac_write_ = value;
        dac_write_step_ = 0;
        dac_reading_ = false;
        break;
    case kDacData:
        // The three components are gathered and the register written once blue arrives;
        // the write index then moves on, wrapping from FFh to 00h.
        dac_pending_[dac_write_step_] = value & 0x3F;
        if (++dac_write_step_ == 3) {
            dac_write_step_ = 0;
            set_dac(dac_write_, dac_pending_[0], dac_pending_[1], dac_pending_[2]);
            ++dac_write_;
        }
        break;
    case kGcIndex:
        gc_index_ = value & 0x0F;
        break;
    case kGcData:
        set_gc(gc_index_, value);
        break;
    case kStatusMono:
    case kStatusColour:
        break; // feature control: nothing attached
    default:
        break;
    }
}

// ---- memory ----------------------------------------------------------------------------

namespace {
// The window the graphics controller's memory map select (misc register bits 3-2) decodes:
// A0000h for 128K, A0000h for 64K, B0000h for 32K, B8000h for 32K. Returns the offset into
// the window, or -1 outside it.
inline int32_t window_offset(uint8_t gc_misc, uint32_t offset) {
    switch ((gc_misc >> 2) & 3) {
    case 0:
        return offset < 0x20000 ? static_cast<int32_t>(offset & 0xFFFF) : -1;
    case 1:
        return offset < 0x10000 ? static_cast<int32_t>(offset) : -1;
    case 2:
        return offset - 0x10000 < 0x8000 ? static_cast<int32_t>(offset - 0x10000) : -1;
    default:
        return offset - 0x18000 < 0x8000 ? static_cast<int32_t>(offset - 0x18000) : -1;
    }
}
} // namespace

void Vga::load_latches(uint32_t addr) {
    for (unsigned p = 0; p < 4; ++p)
        latch_[p] = planes_[p][addr];
}

bool Vga::decoded(uint32_t offset) const {
    return (misc_ & 0x02) && window_offset(gc_[6], offset) >= 0;
}

bool Vga::text_addressing() const {
    const unsigned map = (gc_[6] >> 2) & 3;
    return (misc_ & 0x02) && !(seq_[4] & 0x0C) && (gc_[5] & 0x10) &&
           map == ((misc_ & 0x01) ? 3u : 2u);
}

uint8_t Vga::mem_read(uint32_t offset) {
    const int32_t w = window_offset(gc_[6], offset);
    if (w < 0 || !(misc_ & 0x02)) return 0xFF;
    const uint32_t a = static_cast<uint32_t>(w);
    uint32_t addr;
    unsigned p;
    if (seq_[4] & 0x08) { // chain-4
        addr = a & ~3u;
        p = a & 3;
    } else if (gc_[5] & 0x10) { // odd/even reads
        addr = a & ~1u;
        p = (gc_[4] & 2) | (a & 1);
    } else {
        addr = a;
        p = gc_[4] & 3;
    }
    load_latches(addr);
    if (!(gc_[5] & 0x08)) return latch_[p];
    // Read mode 1: colour compare over the planes colour don't care includes.
    uint8_t r = 0xFF;
    for (unsigned q = 0; q < 4; ++q) {
        if (!(gc_[7] & (1u << q))) continue;
        const uint8_t want = (gc_[2] & (1u << q)) ? 0xFF : 0x00;
        r &= static_cast<uint8_t>(~(latch_[q] ^ want));
    }
    return r;
}

int32_t Vga::window_address(uint32_t offset) const {
    return window_offset(gc_[6], offset);
}

uint8_t Vga::mem_write(uint32_t offset, uint8_t value) {
    const int32_t w = window_offset(gc_[6], offset);
    if (w < 0 || !(misc_ & 0x02)) return 0;
    const uint32_t a = static_cast<uint32_t>(w);
    const uint8_t mask = seq_[2] & 0x0F;
    if (seq_[4] & 0x08) { // chain-4: the low two address bits pick the plane
        const unsigned p = a & 3;
        if (!(mask & (1u << p))) return 0;
        if (plain_writes_)
            planes_[p][a & ~3u] = value;
        else
            write_planes(a & ~3u, static_cast<uint8_t>(1u << p), value);
        return static_cast<uint8_t>(1u << p);
    }
    if (!(seq_[4] & 0x04)) { // odd/even: even addresses to planes 0 and 2, odd to 1 and 3
        const uint8_t planes = mask & ((a & 1) ? 0x0A : 0x05);
        if (plain_writes_) {
            for (unsigned p = 0; p < 4; ++p)
                if (planes & (1u << p)) planes_[p][a & ~1u] = value;
        } else {
            write_planes(a & ~1u, planes, value);
        }
        return planes;
    }
    write_planes(a, mask, value);
    return mask;
}

uint8_t Vga::alu(unsigned p, uint8_t data) const {
    const uint8_t l = latch_[p];
    switch ((gc_[3] >> 3) & 3) {
    case 1:
        data &= l;
        break;
    case 2:
        data |= l;
        break;
    case 3:
        data ^= l;
        break;
    default:
        break;
    }
    return static_cast<uint8_t>((data & gc_[8]) | (l & ~gc_[8]));
}

void Vga::write_planes(uint32_t addr, uint8_t planes, uint8_t value) {
    if (plain_writes_) {
        for (unsigned p = 0; p < 4; ++p)
            if (planes & (1u << p)) planes_[p][addr] = value;
        return;
    }
    const unsigned rot = gc_[3] & 7;
    const uint8_t rotated = static_cast<uint8_t>((value >> rot) | (value << ((8 - rot) & 7)));
    for (unsigned p = 0; p < 4; ++p) {
        if (!(planes & (1u << p))) continue;
        const uint8_t set_reset = (gc_[0] & (1u << p)) ? 0xFF : 0x00;
        uint8_t out;
        switch (gc_[5] & 3) {
        case 0:
            out = alu(p, (gc_[1] & (1u << p)) ? set_reset : rotated);
            break;
        case 1:
            out = latch_[p];
            break;
        case 2:
            out = alu(p, (value & (1u << p)) ? 0xFF : 0x00);
            break;
        default: {
            // Write mode 3: the rotated data ANDed with the bit mask masks the set/reset
            // value.
            const uint8_t m = rotated & gc_[8];
            uint8_t d = set_reset;
            const uint8_t l = latch_[p];
            switch ((gc_[3] >> 3) & 3) {
            case 1:
                d &= l;
                break;
            case 2:
                d |= l;
                break;
            case 3:
                d ^= l;
                break;
            default:
                break;
            }
            out = static_cast<uint8_t>((d & m) | (l & ~m));
            break;
        }
        }
        planes_[p][addr] = out;
    }
}

} // namespace vpc
