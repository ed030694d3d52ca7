// The VGA chip by register sequence: DAC, attribute controller, memory addressing.
#include "platform/chips/vga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/named_case.h"

using vpc::Vga;

namespace {

// Absolute port numbers, as a program writes them.
constexpr unsigned P(unsigned port) {
    // The chip takes ports as offsets from 3B0h, so 3C8h goes in as 18h. The subtraction is
    // unsigned: a port below 3B0h would wrap to a huge offset.
    return port - 0x3B0;
}

struct Access {
    bool write;
    unsigned port;
    uint8_t value; // written, or expected from the read
};
Access W(unsigned port, uint8_t v) {
    return {true, port, v};
}
Access R(unsigned port, uint8_t v) {
    return {false, port, v};
}

// The steps share one chip and run in order. Reads are steps too, since some change the chip: a
// read of 3DAh resets the attribute flip-flop and toggles the status bits, so removing one alters
// what later steps see.
struct Sequence {
    std::string name;
    std::vector<Access> steps;
};
NAMED_CASE_PRINTER(Sequence, name)

void run(Vga& vga, const Sequence& s) {
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Access& a = s.steps[i];
        if (a.write)
            vga.write(P(a.port), a.value);
        else
            EXPECT_EQ(vga.read(P(a.port)), a.value)
                << s.name << ", step " << i << ", port " << std::hex << a.port;
    }
}

class VgaSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(VgaSequence, ReadsBackAsTheDataSheetSays) {
    // Each case starts on a new chip, so a sequence can count on the starting state: the first
    // status read gives 09h, and the CRTC answers at 3Dxh before anything writes 3C2h.
    Vga vga;
    run(vga, GetParam());
}

// Values follow from the steps before them. In the first case FFh and 40h come back as 3Fh and
// 00h, the low six bits, and two triples move the write index from 5 to 7. In the flip-flop case
// 12h is an index and 07h its data, so the next write, 10h, is an index again. In the misc output
// case 66h has bit 0 clear: the 3Dxh ports then read FFh, while register 0Eh still holds 12h at
// 3B5h.
INSTANTIATE_TEST_SUITE_P(
    Ports, VgaSequence,
    ::testing::Values(
        Sequence{"dac write index steps after each blue, values kept to 6 bits",
                 {W(0x3C8, 5), W(0x3C9, 0xFF), W(0x3C9, 0x40), W(0x3C9, 0x15), W(0x3C9, 1),
                  W(0x3C9, 2), W(0x3C9, 3), R(0x3C8, 7), W(0x3C7, 5), R(0x3C9, 0x3F),
                  R(0x3C9, 0x00), R(0x3C9, 0x15), R(0x3C9, 1), R(0x3C9, 2), R(0x3C9, 3)}},
        Sequence{"dac indexes wrap from FFh to 00h",
                 {W(0x3C8, 0xFF), W(0x3C9, 9), W(0x3C9, 8), W(0x3C9, 7), W(0x3C9, 6), W(0x3C9, 5),
                  W(0x3C9, 4), R(0x3C8, 1), W(0x3C7, 0xFF), R(0x3C9, 9), R(0x3C9, 8), R(0x3C9, 7),
                  R(0x3C9, 6)}},
        Sequence{"a new write index starts a new triple",
                 {W(0x3C8, 3), W(0x3C9, 10), W(0x3C9, 11), W(0x3C8, 3), W(0x3C9, 20), W(0x3C9, 21),
                  W(0x3C9, 22), W(0x3C7, 3), R(0x3C9, 20), R(0x3C9, 21), R(0x3C9, 22)}},
        Sequence{"dac state and pel mask",
                 {W(0x3C7, 0), R(0x3C7, 0x03), W(0x3C8, 0), R(0x3C7, 0x00), W(0x3C6, 0x0F),
                  R(0x3C6, 0x0F)}},
        Sequence{"attribute flip-flop is reset by input status 1",
                 {R(0x3DA, 0x09), W(0x3C0, 0x12), W(0x3C0, 0x07), R(0x3C1, 0x07), W(0x3C0, 0x10),
                  R(0x3C0, 0x10), R(0x3DA, 0x00), W(0x3C0, 0x32), W(0x3C0, 0x05), R(0x3C0, 0x32),
                  R(0x3C1, 0x05)}},
        Sequence{"status toggles retrace and display enable on every read",
                 {R(0x3DA, 0x09), R(0x3DA, 0x00), R(0x3DA, 0x09)}},
        Sequence{"misc output bit 0 moves the CRTC and status between 3Bxh and 3Dxh",
                 {W(0x3D4, 0x0E), W(0x3D5, 0x12), R(0x3D5, 0x12), R(0x3B5, 0xFF), W(0x3C2, 0x66),
                  R(0x3CC, 0x66), R(0x3D5, 0xFF), R(0x3DA, 0xFF), W(0x3B4, 0x0E), R(0x3B5, 0x12),
                  R(0x3BA, 0x09)}},
        Sequence{"sequencer and graphics controller indexes",
                 {W(0x3C4, 0x02), W(0x3C5, 0x04), R(0x3C4, 0x02), R(0x3C5, 0x04), W(0x3CE, 0x06),
                  W(0x3CF, 0x04), R(0x3CE, 0x06), R(0x3CF, 0x04)}}),
    testing_support::CaseName());

// The controller settings a program uses to reach each addressing scheme.
struct Layout {
    // Sequencer registers 2 (map mask) and 4 (memory mode), then graphics controller registers 4
    // (read map), 5 (mode) and 6 (memory window in bits 3-2). The initialisers below rely on this
    // order.
    uint8_t seq2, seq4, gc4, gc5, gc6;
};
// Map mask 03h writes planes 0 and 1 only, odd/even addressing picks between them, and 0Eh places
// the window at B8000h.
constexpr Layout kText{0x03, 0x02, 0x00, 0x10, 0x0E};
// Bit 3 of sequencer register 4 turns chain-4 on; 05h places the 64 KB window at A0000h.
constexpr Layout kChain4{0x0F, 0x0E, 0x00, 0x40, 0x05};
// Writes go to plane 2 by the map mask and reads come from it by the read map. Bit 2 of sequencer
// register 4 turns odd/even off, so font bytes lie at consecutive offsets.
constexpr Layout kFontPlane{0x04, 0x07, 0x02, 0x00, 0x04};

// The index must go first, because the data port writes whichever register was selected last.
void gc(Vga& vga, uint8_t index, uint8_t value) {
    vga.write(P(0x3CE), index);
    vga.write(P(0x3CF), value);
}

// Sets these five registers only. Set/reset, the bit mask and the miscellaneous output keep what
// an earlier write left in them.
void set(Vga& vga, const Layout& l) {
    const unsigned regs[5][3] = {{0x3C4, 2, l.seq2},
                                 {0x3C4, 4, l.seq4},
                                 {0x3CE, 4, l.gc4},
                                 {0x3CE, 5, l.gc5},
                                 {0x3CE, 6, l.gc6}};
    for (const auto& r : regs) {
        vga.write(P(r[0]), r[1]);
        vga.write(P(r[0] + 1), r[2]);
    }
}

TEST(VgaMemory, Chain4PutsByteAIntoPlaneAAnd3) {
    Vga vga;
    set(vga, kChain4);
    for (uint32_t a = 0; a < 8; ++a)
        vga.mem_write(a, static_cast<uint8_t>(0x10 + a));
    vga.mem_write(63999, 0x77);
    for (uint32_t a = 0; a < 8; ++a) {
        // The plane offset is the address with its low two bits cleared, not the address divided
        // by four: address 5 lands in plane 1 at offset 4.
        EXPECT_EQ(vga.plane(a & 3)[a & ~3u], 0x10 + a) << a;
        EXPECT_EQ(vga.mem_read(a), 0x10 + a) << a;
    }
    EXPECT_EQ(vga.plane(3)[63996], 0x77);
    EXPECT_EQ(vga.mem_read(63999), 0x77);
}

TEST(VgaMemory, OddEvenSplitsCharactersAndAttributes) {
    Vga vga;
    set(vga, kText);
    // Planted directly, since the map mask of the text layout would stop a write through memory
    // from reaching plane 2.
    vga.plane(2)[0] = 0x5A;
    vga.mem_write(0x18000, 'A'); // B800:0000
    vga.mem_write(0x18001, 0x1E);
    vga.mem_write(0x18002, 'B');
    EXPECT_EQ(vga.plane(0)[0], 'A');
    EXPECT_EQ(vga.plane(1)[0], 0x1E);
    EXPECT_EQ(vga.plane(0)[2], 'B');
    EXPECT_EQ(vga.plane(2)[0], 0x5A) << "the map mask keeps the font plane out of text writes";
    EXPECT_EQ(vga.mem_read(0x18000), 'A');
    EXPECT_EQ(vga.mem_read(0x18001), 0x1E);
    // Outside the B8000h window nothing answers.
    EXPECT_EQ(vga.mem_read(0x00000), 0xFF);
    // This is B0000h. If the window were decoded too widely, 33h would replace the 'A' in plane 0.
    vga.mem_write(0x10000, 0x33);
    EXPECT_EQ(vga.plane(0)[0], 'A');
}

TEST(VgaMemory, FontPlaneOpensThroughA000AndClosesAgain) {
    Vga vga;
    set(vga, kText);
    vga.mem_write(0x18000, 'Q');
    set(vga, kFontPlane);
    // Each glyph has a 32-byte slot, so character D0h starts at 1A00h. The rows hold one moving
    // bit: row 3 is 10h and row 9 is 40h.
    for (unsigned j = 0; j < 16; ++j)
        vga.mem_write(0xD0 * 32 + j, static_cast<uint8_t>(0x80 >> (j & 7)));
    EXPECT_EQ(vga.mem_read(0xD0 * 32 + 3), 0x10);
    EXPECT_EQ(vga.plane(2)[0xD0 * 32 + 9], 0x40);
    EXPECT_EQ(vga.plane(0)[0xD0 * 32], 0) << "only plane 2 is written";
    EXPECT_EQ(vga.mem_read(0x18000), 0xFF) << "text memory is not mapped while the plane is open";
    set(vga, kText);
    EXPECT_EQ(vga.mem_read(0x18000), 'Q');
    EXPECT_EQ(vga.plane(2)[0xD0 * 32 + 9], 0x40);
}

TEST(VgaMemory, WriteModesUseLatchesSetResetAndBitMask) {
    Vga vga;
    set(vga, {0x0F, 0x06, 0x00, 0x00, 0x05}); // planar, A0000h 64K
    for (unsigned p = 0; p < 4; ++p)
        vga.plane(p)[100] = 0xF0;
    (void)vga.mem_read(100); // loads the latches
    // Write mode 0 with set/reset on planes 0 and 1 (plane 0 set, plane 1 clear) and a bit
    // mask of 3Ch: the masked bits come from the latches.
    gc(vga, 0, 0x01);
    // Set/reset replaces the processor's data in planes 0 and 1 only; planes 2 and 3 still take
    // the byte written.
    gc(vga, 1, 0x03);
    gc(vga, 8, 0x3C);
    // The latches hold F0h, which leaves C0h outside the mask 3Ch. Plane 0 adds 3Ch and gives FCh,
    // plane 1 adds nothing, and plane 2 adds 0Fh AND 3Ch, or 0Ch, and gives CCh.
    vga.mem_write(100, 0x0F);
    EXPECT_EQ(vga.plane(0)[100], 0xFC); // F0 outside the mask, FF inside
    EXPECT_EQ(vga.plane(1)[100], 0xC0); // F0 outside, 00 inside
    EXPECT_EQ(vga.plane(2)[100], 0xCC); // F0 outside, data 0F inside
    // Write mode 2: each plane takes bit p of the data, still under the bit mask.
    gc(vga, 5, 0x02);
    // A full mask keeps the latches, still F0h from address 100, out of the next result. Data 05h
    // has bits 0 and 2 set, so planes 0 and 2 become FFh.
    gc(vga, 8, 0xFF);
    vga.mem_write(101, 0x05);
    EXPECT_EQ(vga.plane(0)[101], 0xFF);
    EXPECT_EQ(vga.plane(1)[101], 0x00);
    EXPECT_EQ(vga.plane(2)[101], 0xFF);
    EXPECT_EQ(vga.plane(3)[101], 0x00);
}

// What each controller setting lets the processor reach: the planes a write lands in, what
// reads come back, and whether the text the screen shows is reachable as text memory.
struct Reach {
    std::string name;
    Layout layout;
    // Bit 0 puts the CRTC at 3Dxh and bit 1 enables display memory, so 66h differs from 67h in the
    // first and 65h in the second.
    uint8_t misc;         // miscellaneous output
    uint32_t offset;      // from A0000h
    // Bit p stands for plane p; zero means the address is not decoded.
    uint8_t planes;       // what the write returns
    bool text_addressing; // B8000h reaches the text (B0000h with the CRTC at 3Bxh)
};
NAMED_CASE_PRINTER(Reach, name)

class VgaReach : public ::testing::TestWithParam<Reach> {};

TEST_P(VgaReach, WritesLandInThePlanesTheRegistersChoose) {
    const Reach& c = GetParam();
    Vga vga;
    vga.write(P(0x3C2), c.misc);
    set(vga, c.layout);
    for (unsigned p = 0; p < 4; ++p)
        std::fill_n(vga.plane(p), Vga::kPlaneSize, 0x11);
    EXPECT_EQ(vga.text_addressing(), c.text_addressing) << c.name;
    EXPECT_EQ(vga.mem_write(c.offset, 0x5A), c.planes) << c.name;
    EXPECT_EQ(vga.decoded(c.offset), c.planes != 0) << c.name;
    // The fill 11h differs from the 5Ah written, so a count of changed bytes shows a write. The
    // plane's bit is also the expected count: exactly one byte where it is set, none elsewhere.
    for (unsigned p = 0; p < 4; ++p) {
        unsigned changed = 0;
        for (unsigned a = 0; a < Vga::kPlaneSize; ++a)
            changed += vga.plane(p)[a] != 0x11;
        EXPECT_EQ(changed, (c.planes >> p) & 1u) << c.name << ", plane " << p;
    }
}

// Addressing and text reach are separate results. Colour text with 66h still writes plane 0 at
// B8000h, yet is not text addressing because the CRTC sits at 3Bxh. With odd/even off, map mask
// 03h sends one byte to both planes, even at the odd offset D3h.
INSTANTIATE_TEST_SUITE_P(
    Settings, VgaReach,
    ::testing::Values(
        Reach{"colour text, even address", kText, 0x67, 0x18010, 0x01, true},
        Reach{"colour text, odd address", kText, 0x67, 0x18011, 0x02, true},
        Reach{"colour text, A0000h is not decoded", kText, 0x67, 0x00010, 0x00, true},
        Reach{"font plane open, A0000h to plane 2", kFontPlane, 0x67, 0x00D3, 0x04, false},
        Reach{"font plane open, B8000h not decoded", kFontPlane, 0x67, 0x18000, 0x00, false},
        Reach{"font plane read set but map mask 03h",
              {0x03, 0x07, 0x02, 0x00, 0x04},
              0x67,
              0x00D3,
              0x03,
              false},
        Reach{"mono text at B0000h", {0x03, 0x02, 0x00, 0x10, 0x0A}, 0x66, 0x10001, 0x02, true},
        Reach{"colour text settings with the CRTC at 3Bxh", kText, 0x66, 0x18000, 0x01, false},
        Reach{"display memory disabled", kText, 0x65, 0x18000, 0x00, false},
        Reach{"chain-4", kChain4, 0x63, 0x00006, 0x04, false}),
    testing_support::CaseName());

// The character map select register: attribute bit 3 chooses map A (bits 5, 3-2) or map B
// (bits 4, 1-0); blocks 0-3 start every 16 KB, blocks 4-7 8 KB above them.
TEST(VgaFont, CharacterMapSelectChoosesTheFontBlock) {
    struct Case {
        uint8_t cms, attr;
        unsigned offset;
    };
    // Select 2Ch with attribute 0Fh uses map A: bits 3-2 give 3 and bit 5 adds 8 KB, so C000h +
    // 2000h = E000h. Select 12h with attribute 01h uses map B: 8000h + 2000h = A000h. Attribute
    // 70h shows that background bits play no part.
    const Case cases[] = {
        {0x00, 0x07, 0x0000}, {0x00, 0x0F, 0x0000}, {0x04, 0x07, 0x0000}, {0x04, 0x0F, 0x4000},
        {0x01, 0x07, 0x4000}, {0x03, 0x70, 0xC000}, {0x10, 0x07, 0x2000}, {0x2C, 0x0F, 0xE000},
        {0x12, 0x01, 0xA000}, {0x12, 0x09, 0x0000},
    };
    for (const Case& c : cases) {
        Vga vga;
        vga.write(P(0x3C4), 0x03);
        vga.write(P(0x3C5), c.cms);
        EXPECT_EQ(vga.font_block_offset(c.attr), c.offset)
            << "select " << std::hex << unsigned{c.cms} << ", attribute " << unsigned{c.attr};
        // Compares addresses, not contents: the glyph must point into plane 2 itself, 32 bytes per
        // character from the start of the block.
        EXPECT_EQ(vga.glyph('A', c.attr), vga.plane(2) + c.offset + 'A' * 32);
    }
}

// Register 12h masks the colour before the palette lookup: 0Eh AND 07h is 6, whose entry is 14h.
// Masking after the lookup would give 3Eh AND 07h, or 06h.
TEST(VgaAttribute, TextColourGoesThroughPaletteAndPlaneEnable) {
    Vga vga;
    vga.set_attr(0x06, 0x14);
    vga.set_attr(0x0E, 0x3E);
    vga.set_attr(0x12, 0x0F);
    EXPECT_EQ(vga.text_colour(6), 0x14);
    EXPECT_EQ(vga.text_colour(14), 0x3E);
    vga.set_attr(0x12, 0x07); // colour 14 loses its intensity plane and shows as colour 6
    EXPECT_EQ(vga.text_colour(14), 0x14);
}

} // namespace
