// The BIOS data area at 0040:0000, kept in machine memory behind named accessors.
#pragma once
#include <cstdint>
#include <cstring>

namespace vpc {

// Reads and writes the BIOS data area in place. The class holds just a pointer into the machine's
// memory and keeps no copy, so a value set here is what a later read of that memory finds, and the
// memory must outlive it. The named accessors go through the byte, word and dword ones, which take
// offsets from segment 40h and check no range.
class Bda {
public:
    // Segment 40h starts at linear 40h * 16 = 400h.
    explicit Bda(uint8_t* ram) : p_(ram + 0x400) {}

    // Offsets within segment 40h.
    static constexpr unsigned kShiftFlags = 0x17;
    static constexpr unsigned kShiftFlags2 = 0x18;
    static constexpr unsigned kKbdHead = 0x1A;
    static constexpr unsigned kKbdTail = 0x1C;
    static constexpr unsigned kKbdBuffer = 0x1E; // 16 words, up to 003Dh
    static constexpr unsigned kVideoMode = 0x49;
    static constexpr unsigned kColumns = 0x4A;
    static constexpr unsigned kPageSize = 0x4C;
    static constexpr unsigned kPageOffset = 0x4E;
    static constexpr unsigned kCursorPos = 0x50; // 8 pages of (column, row)
    static constexpr unsigned kCursorShape = 0x60;
    static constexpr unsigned kActivePage = 0x62;
    static constexpr unsigned kCrtcBase = 0x63;
    static constexpr unsigned kModeControl = 0x65;
    static constexpr unsigned kPaletteReg = 0x66;
    static constexpr unsigned kTicks = 0x6C;
    static constexpr unsigned kMidnight = 0x70;
    static constexpr unsigned kBreakFlag = 0x71; // bit 7: Ctrl-Break was pressed
    static constexpr unsigned kKbdStart = 0x80;
    static constexpr unsigned kKbdEnd = 0x82;
    static constexpr unsigned kRows = 0x84;
    static constexpr unsigned kCharHeight = 0x85;
    static constexpr unsigned kEgaInfo = 0x87;
    static constexpr unsigned kEgaSwitches = 0x88;
    static constexpr unsigned kVgaFlags = 0x89;
    static constexpr unsigned kDccIndex = 0x8A;

    uint8_t byte(unsigned off) const { return p_[off]; }
    void set_byte(unsigned off, uint8_t v) { p_[off] = v; }
    // Put together from bytes, low byte first, so odd offsets and the host's byte order do not
    // matter: 34h, 12h reads as 1234h.
    uint16_t word(unsigned off) const {
        return static_cast<uint16_t>(p_[off] | (p_[off + 1] << 8));
    }
    void set_word(unsigned off, uint16_t v) {
        p_[off] = static_cast<uint8_t>(v);
        p_[off + 1] = static_cast<uint8_t>(v >> 8);
    }
    // The low word comes first; the high word is widened before the shift so that its top bits are
    // kept.
    uint32_t dword(unsigned off) const {
        return word(off) | (static_cast<uint32_t>(word(off + 2)) << 16);
    }
    void set_dword(unsigned off, uint32_t v) {
        set_word(off, static_cast<uint16_t>(v));
        set_word(off + 2, static_cast<uint16_t>(v >> 16));
    }

    uint8_t video_mode() const { return byte(kVideoMode); }
    uint16_t columns() const { return word(kColumns); }
    uint8_t rows_minus_one() const { return byte(kRows); }
    // Each page takes two bytes, column then row: page 3 has its column at 56h and its row at 57h.
    // A page above 7 would run into the cursor shape at 60h.
    uint8_t cursor_col(unsigned page = 0) const { return byte(kCursorPos + 2 * page); }
    uint8_t cursor_row(unsigned page = 0) const { return byte(kCursorPos + 2 * page + 1); }
    void set_cursor(unsigned page, uint8_t col, uint8_t row) {
        set_byte(kCursorPos + 2 * page, col);
        set_byte(kCursorPos + 2 * page + 1, row);
    }
    uint8_t active_page() const { return byte(kActivePage); }
    uint8_t shift_flags() const { return byte(kShiftFlags); }

private:
    uint8_t* p_;
};

} // namespace vpc
