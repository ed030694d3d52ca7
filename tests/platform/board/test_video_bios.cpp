// The video BIOS on a fresh machine: mode sets, the adapter tables, scrolling, teletype,
// palette calls, the mode 13h text view and the screendump.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/fonts.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/board/video_chip.h"
#include "platform/chips/vga.h"
#include "platform/frontends/screen_render.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"
#include "support/named_case.h"

using testing_support::TempDir;
using testing_support::test_config;
using vpc::VideoKind;

namespace {

// The result also goes into gtest parameter names, which take only letters, digits and underscores
// and must differ within a suite.
const char* kind_name(VideoKind k) {
    return vpc::video_kind_name(k);
}
// At least two upper-case digits and an h: 3 gives "03h", 1112h gives "1112h". The buffer has room
// for six digits, the h and the terminator. The results end up in gtest names, so nothing but
// letters and digits may come out.
std::string hex(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02Xh", v);
    return buf;
}

// Base fixture for the tests below: one machine per test, reached on three levels. call() goes
// through INT 10h as a program does, video() asks the BIOS side and its text view, and chip()
// looks at registers and planes directly, so a test can act on one level and check the result on
// another.
class VideoBios : public ::testing::Test {
protected:
    // Drops the old machine before the new one is built; a plain assignment would have both alive
    // while make_machine runs. Parameterized tests call this a second time, since SetUp has
    // already booted a VGA; references taken from the earlier machine are dead afterwards.
    void boot(VideoKind kind = VideoKind::Vga) {
        m.reset();
        auto cfg = test_config(dir.path());
        cfg.video = kind;
        m = vpc::make_machine(cfg);
    }
    void SetUp() override { boot(); }

    // Runs one video BIOS call: AH selects the function, AL mostly its argument, and the result is
    // the register set as the call left it. Registers not named go in as 0. `es` is a host pointer
    // for the calls that take a buffer, and the buffer must outlive the call.
    vpc::Regs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0,
                   void* es = nullptr) {
        vpc::Regs r;
        r.ax = ax;
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        r.es_host = es;
        m->int86(0x10, r);
        return r;
    }
    vpc::Video& video() { return *m->video; }
    vpc::Vga& chip() { return vpc::VideoChip::of(*m->video); }
    // One byte of the BIOS data area by its offset there, such as 49h for the current mode.
    uint8_t bda(unsigned off) { return m->bda.byte(off); }
    // Writes a mode 13h pixel through the memory map as the processor would, not straight into a
    // plane. The last pixel (319, 199) has offset 63999, so the product still fits 16 bits.
    void poke13(unsigned x, unsigned y, uint8_t c) {
        m->mem.write8(vpc::linear(0xA000, static_cast<uint16_t>(y * 320 + x)), c);
    }

    // Declared before the machine so that it is destroyed after it: members go in reverse order,
    // and the machine's configuration is built on this directory.
    TempDir dir;
    std::unique_ptr<vpc::Machine> m;
};

// ---- the state at start and the mode set -------------------------------------------------

struct StartCase {
    // rows_m1 and char_h are what 0084h (rows less one) and 0085h (character height) must hold.
    // They are 0 for CGA and MDA, whose cases expect these two fields unset.
    VideoKind kind;
    uint8_t mode, rows_m1, char_h;
};

class VideoStart : public VideoBios, public ::testing::WithParamInterface<StartCase> {};

// Checks the power-on state without any call from the test: data area, last cell, cursor and text
// memory must agree as if a mode set had just run, yet no event may be queued for it.
TEST_P(VideoStart, MachineStartsAsAfterTheBiosModeSet) {
    const StartCase& c = GetParam();
    boot(c.kind);
    SCOPED_TRACE(kind_name(c.kind));
    EXPECT_EQ(video().mode(), c.mode);
    EXPECT_EQ(bda(0x49), c.mode);
    EXPECT_EQ(bda(0x4A), 80);
    EXPECT_EQ(bda(0x84), c.rows_m1);
    EXPECT_EQ(bda(0x85), c.char_h);
    EXPECT_EQ(video().cell_char(79, 24), ' ');
    EXPECT_EQ(video().cell_attr(79, 24), 0x07);
    EXPECT_EQ(video().cursor_col(), 0u);
    EXPECT_EQ(video().cursor_row(), 0u);
    EXPECT_TRUE(m->take_events().empty()) << "the start is not a program's mode set";
    // Mode 7 is the monochrome mode with its text at B000h; the other start mode, 3, has it at
    // B800h. Offset 1 is the attribute byte of the first cell.
    const uint16_t text_seg = c.mode == 7 ? 0xB000 : 0xB800;
    EXPECT_EQ(m->mem.read8(vpc::linear(text_seg, 1)), 0x07);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, VideoStart,
    ::testing::Values(StartCase{VideoKind::Vga, 3, 24, 16}, StartCase{VideoKind::Mcga, 3, 24, 16},
                      StartCase{VideoKind::Ega, 3, 24, 14}, StartCase{VideoKind::Cga, 3, 0, 0},
                      StartCase{VideoKind::Mda, 7, 0, 0}),
    [](const auto& param_info) { return std::string(kind_name(param_info.param.kind)); });

// One mode set on one adapter with all it must leave behind. page_size is in bytes as the
// processor sees them: 0xFA00 is 64000, the 320 x 200 pixels of mode 13h.
struct ModeCase {
    VideoKind kind;
    uint8_t mode;
    uint8_t cols;
    uint16_t page_size, crtc_base;
    uint8_t rows_m1, char_h; // 0084h, 0085h
    unsigned font_h;         // glyph lines loaded into plane 2 (0: none, mode 13h)
    unsigned width, height;  // of the rendered screen
};

class VideoModeSet : public VideoBios, public ::testing::WithParamInterface<ModeCase> {};

// Dirties planes, cursor and a palette register first, so that each expectation afterwards proves
// work of the mode set and not the state the machine started with.
TEST_P(VideoModeSet, ProgramsChipClearsScreenAndFillsDataArea) {
    const ModeCase& c = GetParam();
    boot(c.kind);
    // Leave traces everywhere the mode set must clean up.
    for (unsigned p = 0; p < 4; ++p)
        for (unsigned a : {0u, 2u, 3998u, 63996u})
            chip().plane(p)[a] = 0x55;
    // DX is row 0Ch and column 22h. The word at 50h must be back at 0 after the mode set.
    call(0x0200, 0, 0, 0x0C22);
    // Register 12h enables the colour planes; with 07h the fourth is off, and the mode set has to
    // bring back 0Fh.
    chip().set_attr(0x12, 0x07);
    // Empties the queue, so that the single event expected below can only come from the mode set
    // under test.
    m->take_events();

    // The mode number alone is a complete AX: AH = 00h is the mode set, and with bit 7 of AL clear
    // it also clears memory.
    call(c.mode);
    EXPECT_EQ(video().mode(), c.mode);
    EXPECT_EQ(bda(0x49), c.mode);
    EXPECT_EQ(m->bda.word(0x4A), c.cols);
    EXPECT_EQ(m->bda.word(0x4C), c.page_size);
    EXPECT_EQ(m->bda.word(0x50), 0) << "cursor of page 0";
    EXPECT_EQ(bda(0x62), 0);
    EXPECT_EQ(m->bda.word(0x63), c.crtc_base);
    EXPECT_EQ(bda(0x84), c.rows_m1);
    EXPECT_EQ(bda(0x85), c.char_h);
    EXPECT_EQ(chip().attr(0x12), 0x0F) << "the mode set undoes the colour plane enable value";
    const auto events = m->take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, vpc::MachineEvent::ModeSet);
    EXPECT_EQ(events[0].mode, c.mode);

    // A graphics mode is cleared to 0 in all planes. Offset 63996 is where the last four pixels
    // lie, one in each plane, since pixel p sits in plane p mod 4 at p rounded down to a multiple
    // of four.
    if (c.font_h == 0) {
        for (unsigned p = 0; p < 4; ++p)
            for (unsigned a : {0u, 2u, 3998u, 63996u})
                EXPECT_EQ(chip().plane(p)[a], 0) << p << " " << a;
    } else {
        // In text the blank is not zero: plane 0 holds a space and plane 1 attribute 07h, at the
        // cell's even offset. 3998 is cell 1999, the last of 80 x 25.
        for (unsigned a : {0u, 2u, 3998u}) {
            EXPECT_EQ(chip().plane(0)[a], ' ');
            EXPECT_EQ(chip().plane(1)[a], 0x07);
        }
        // The character generator holds the ROM font of the adapter's text height.
        const vpc::Fonts rom = vpc::Fonts::load(m->cfg.font_dir);
        for (unsigned j = 0; j < 32; ++j)
            EXPECT_EQ(chip().plane(2)[0x41 * 32 + j],
                      j < c.font_h ? rom.glyph(c.font_h, 0x41)[j] : 0)
                << "line " << j;
    }
    // The rendered size is the outside check on the chip's timing and cell registers: 25 rows of
    // 14 lines give 350, and 40 columns of 8 pixels give 320.
    std::vector<uint8_t> rgb;
    unsigned w = 0, h = 0;
    vpc::render_screendump(video(), rgb, w, h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(rgb.size(), size_t{w} * h * 3);
}

// Base 3B4h goes with the monochrome mode 7, 3D4h with the rest. CGA and MDA expect 0 at 0084h and
// 0085h although their fonts of 8 and 14 lines are loaded.
INSTANTIATE_TEST_SUITE_P(
    Modes, VideoModeSet,
    ::testing::Values(ModeCase{VideoKind::Vga, 0x03, 80, 0x1000, 0x3D4, 24, 16, 16, 640, 400},
                      ModeCase{VideoKind::Vga, 0x02, 80, 0x1000, 0x3D4, 24, 16, 16, 640, 400},
                      ModeCase{VideoKind::Vga, 0x01, 40, 0x0800, 0x3D4, 24, 16, 16, 320, 400},
                      ModeCase{VideoKind::Vga, 0x07, 80, 0x1000, 0x3B4, 24, 16, 16, 640, 400},
                      ModeCase{VideoKind::Vga, 0x13, 40, 0xFA00, 0x3D4, 24, 8, 0, 320, 200},
                      ModeCase{VideoKind::Mcga, 0x13, 40, 0xFA00, 0x3D4, 24, 8, 0, 320, 200},
                      ModeCase{VideoKind::Ega, 0x03, 80, 0x1000, 0x3D4, 24, 14, 14, 640, 350},
                      ModeCase{VideoKind::Cga, 0x02, 80, 0x1000, 0x3D4, 0, 0, 8, 640, 200},
                      ModeCase{VideoKind::Mda, 0x07, 80, 0x1000, 0x3B4, 0, 0, 14, 640, 350}),
    [](const auto& param_info) {
        // Adapter and mode together are unique in this table, which gtest requires of parameter
        // names.
        return std::string(kind_name(param_info.param.kind)) + "_mode" + hex(param_info.param.mode);
    });

// Bit 7 of the mode number asks for a mode set without clearing. It is remembered and comes back
// in AL of function 0Fh, 83h here, until a mode set without it reports plain 13h.
TEST_F(VideoBios, ModeSetWithBit7KeepsMemoryAndGetModeReportsIt) {
    chip().plane(0)[0] = 'K';
    call(0x0083);
    EXPECT_EQ(chip().plane(0)[0], 'K');
    vpc::Regs r = call(0x0F00);
    EXPECT_EQ(r.al(), 0x83);
    EXPECT_EQ(r.ah(), 80);
    EXPECT_EQ(r.bh(), 0);
    call(0x0013);
    r = call(0x0F00);
    EXPECT_EQ(r.al(), 0x13);
    EXPECT_EQ(r.ah(), 40);
}

// ---- what each adapter's BIOS answers -----------------------------------------------------

struct AdapterCase {
    // The calls are made with FFFFh in the registers to be answered, so an adapter whose BIOS
    // lacks a call shows it by leaving them as they were.
    VideoKind kind;
    uint16_t dcc_ax, dcc_bx; // after AX = 1A00h with BX = FFFFh
    uint16_t ega_bx, ega_cx; // after AH = 12h, BL = 10h with CX = FFFFh
};

class VideoAdapter : public VideoBios, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(VideoAdapter, DisplayCombinationAndEgaInformation) {
    const AdapterCase& c = GetParam();
    boot(c.kind);
    const vpc::Regs dcc = call(0x1A00, 0xFFFF);
    EXPECT_EQ(dcc.ax, c.dcc_ax);
    EXPECT_EQ(dcc.bx, c.dcc_bx);
    const vpc::Regs ega = call(0x1200, 0x0010, 0xFFFF);
    EXPECT_EQ(ega.bx, c.ega_bx);
    EXPECT_EQ(ega.cx, c.ega_cx);
}

// AL = 1Ah in the answer is how a program knows that function 1Ah exists. EGA, CGA and MDA return
// AX = 1A00h and BX = FFFFh untouched. For function 12h the same shows as BL still 10h and CX
// still FFFFh, which is also what the MCGA gives.
INSTANTIATE_TEST_SUITE_P(
    Kinds, VideoAdapter,
    ::testing::Values(AdapterCase{VideoKind::Vga, 0x1A1A, 0x0008, 0x0003, 0x0009},
                      AdapterCase{VideoKind::Mcga, 0x1A1A, 0x000C, 0x0010, 0xFFFF},
                      AdapterCase{VideoKind::Ega, 0x1A00, 0xFFFF, 0x0003, 0x0009},
                      AdapterCase{VideoKind::Cga, 0x1A00, 0xFFFF, 0x0010, 0xFFFF},
                      AdapterCase{VideoKind::Mda, 0x1A00, 0xFFFF, 0x0010, 0xFFFF}),
    [](const auto& param_info) { return std::string(kind_name(param_info.param.kind)); });

// ---- palettes -----------------------------------------------------------------------------

struct DacCase {
    // The colour parts are the DAC's own six-bit values, 0 to 63, not the 0 to 255 of a
    // screendump.
    uint8_t mode;
    unsigned index;
    uint8_t r, g, b;
};

class VideoDefaultPalette : public VideoBios, public ::testing::WithParamInterface<DacCase> {};

TEST_P(VideoDefaultPalette, ModeSetLoadsTheStandardColours) {
    const DacCase& c = GetParam();
    call(c.mode);
    uint8_t rgb[3];
    video().dac(c.index, rgb);
    EXPECT_EQ(rgb[0], c.r);
    EXPECT_EQ(rgb[1], c.g);
    EXPECT_EQ(rgb[2], c.b);
}

// Text modes and mode 13h load different tables: the brown 42, 21, 0 is register 14h in mode 3 but
// register 6 in mode 13h. The mode 13h entries sample the grey ramp from 16 to 31, turning points
// of the colour circle, its paler and darker versions, and the black at the end.
INSTANTIATE_TEST_SUITE_P(
    Entries, VideoDefaultPalette,
    ::testing::Values(
        DacCase{3, 0x00, 0, 0, 0}, DacCase{3, 0x14, 42, 21, 0}, DacCase{3, 0x38, 21, 21, 21},
        DacCase{3, 0x3F, 63, 63, 63}, DacCase{0x13, 6, 42, 21, 0}, DacCase{0x13, 9, 21, 21, 63},
        DacCase{0x13, 16, 0, 0, 0}, DacCase{0x13, 23, 24, 24, 24}, DacCase{0x13, 31, 63, 63, 63},
        DacCase{0x13, 32, 0, 0, 63}, DacCase{0x13, 33, 16, 0, 63}, DacCase{0x13, 34, 31, 0, 63},
        DacCase{0x13, 40, 63, 0, 0}, DacCase{0x13, 44, 63, 63, 0}, DacCase{0x13, 48, 0, 63, 0},
        DacCase{0x13, 55, 0, 16, 63}, DacCase{0x13, 57, 39, 31, 63}, DacCase{0x13, 81, 49, 45, 63},
        DacCase{0x13, 105, 7, 0, 28}, DacCase{0x13, 129, 17, 14, 28}, DacCase{0x13, 176, 0, 0, 16},
        DacCase{0x13, 247, 11, 12, 16}, DacCase{0x13, 248, 0, 0, 0}),
    [](const auto& param_info) {
        return "mode" + hex(param_info.param.mode) + "_" + std::to_string(param_info.param.index);
    });

// Covers the DAC calls for a block (1012h, 1017h) and for one register (1010h, 1015h), including
// the order of the colour parts in the registers and the wrap at 256.
TEST_F(VideoBios, DacBlockLoadsFromHostBufferAndReadsBack) {
    std::vector<uint8_t> pal(3 * 256);
    for (unsigned i = 0; i < pal.size(); ++i)
        pal[i] = static_cast<uint8_t>(i);
    // BX is the first register and CX the count, in registers of three bytes each.
    call(0x1012, 0, 256, 0, pal.data());
    uint8_t rgb[3];
    video().dac(100, rgb);
    // Register 100 takes bytes 300 to 302 of the buffer, whose values wrapped at 256: 44, 45 and
    // 46. The mask keeps the six bits the DAC stores.
    EXPECT_EQ(rgb[0], 300 % 256 & 0x3F);
    EXPECT_EQ(rgb[1], 301 % 256 & 0x3F);
    EXPECT_EQ(rgb[2], 302 % 256 & 0x3F);
    // A block from register 254 wraps round to register 0.
    const uint8_t block[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Registers 254, 255 and 0 receive 1-2-3, 4-5-6 and 7-8-9, so the blue of register 0 is 9. The
    // cast is there because call() takes a plain void pointer for both directions.
    call(0x1012, 254, 3, 0, const_cast<uint8_t*>(block));
    video().dac(0, rgb);
    EXPECT_EQ(rgb[2], 9);
    std::vector<uint8_t> back(9);
    call(0x1017, 254, 3, 0, back.data());
    EXPECT_EQ(back, std::vector<uint8_t>(block, block + 9));
    // A single register comes back with red in DH, green in CH and blue in CL; 255 holds the
    // middle triple of the block.
    const vpc::Regs one = call(0x1015, 255);
    EXPECT_EQ(one.dh(), 4);
    EXPECT_EQ(one.ch(), 5);
    EXPECT_EQ(one.cl(), 6);
    // The same layout going in: DH = 3 is red, CH = 1 green, CL = 2 blue, hence 3, 1, 2 below.
    call(0x1010, 7, 0x0102, 0x0300);
    video().dac(7, rgb);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{3, 1, 2}));
}

TEST_F(VideoBios, PaletteRegisterCallsReachTheAttributeController) {
    // BL names the register and BH the value, so 0712h puts 07h into register 12h.
    call(0x1000, 0x0712);
    EXPECT_EQ(chip().attr(0x12), 0x07);
    call(0x1000, 0x2A05);
    EXPECT_EQ(call(0x1007, 0x0005).bh(), 0x2A);
    // BL = 0 clears bit 3 of the mode control register 10h, and 1 sets it again for blinking.
    call(0x1003, 0x0000);
    EXPECT_FALSE(chip().attr(0x10) & 0x08) << "blink off: bit 7 is background intensity";
    call(0x1003, 0x0001);
    EXPECT_TRUE(chip().attr(0x10) & 0x08);
}

// Marks register 5 with a red of 3, then sets the mode twice, first with loading off and then with
// it on. The order matters: the second mode set overwrites the mark with the standard red of 42.
TEST_F(VideoBios, AlternateSelectTurnsDefaultPaletteLoadingOff) {
    call(0x1010, 5, 0x0102, 0x0300);
    // Function 12h with BL = 31h: AL = 1 turns loading off, AL = 0 turns it on. AL = 12h in the
    // answer says the call is supported.
    EXPECT_EQ(call(0x1201, 0x0031).al(), 0x12);
    call(0x0003);
    uint8_t rgb[3];
    video().dac(5, rgb);
    EXPECT_EQ(rgb[0], 3) << "loading off: the mode set leaves the DAC alone";
    call(0x1200, 0x0031);
    call(0x0003);
    video().dac(5, rgb);
    EXPECT_EQ(rgb[0], 42);
}

// ---- cursor, scrolling, characters ---------------------------------------------------------

TEST_F(VideoBios, CursorPositionAndShape) {
    // Row 12, column 34. The position must show in the BIOS answer, the text view and the chip
    // alike.
    call(0x0200, 0, 0, 0x0C22);
    const vpc::Regs r = call(0x0300);
    EXPECT_EQ(r.dh(), 12);
    EXPECT_EQ(r.dl(), 0x22);
    EXPECT_EQ(r.cx, 0x0607);
    EXPECT_EQ(video().cursor_col(), 0x22u);
    EXPECT_EQ(video().cursor_row(), 12u);
    // The chip counts the cursor in cells, not bytes: 12 * 80 + 34 = 994.
    EXPECT_EQ(chip().cursor_address(), 12u * 80 + 0x22);
    // CH = 20h sets bit 5 of the cursor's start line, which switches the cursor off; the data area
    // keeps the shape as it was passed.
    call(0x0100, 0, 0x2000);
    EXPECT_EQ(m->bda.word(0x60), 0x2000);
    EXPECT_TRUE(chip().crtc(0x0A) & 0x20) << "cursor off";
}

TEST_F(VideoBios, ScrollInTextMovesCellsAndClipsToTheScreen) {
    // Fills row n with the letter 'A' + n, 80 times in one call, so that a cell's letter tells
    // which row it came from.
    for (unsigned row = 0; row < 25; ++row) {
        call(0x0200, 0, 0, static_cast<uint16_t>(row << 8));
        call(static_cast<uint16_t>(0x0900 | ('A' + row)), 0x0007, 80);
    }
    // CX is the window's upper left corner and DX its lower right, row in the high byte. FFFFh
    // must clip to row 24, column 79. Row 0 then shows 'B', row 23 'Y', and row 24 is blank in the
    // attribute from BH.
    call(0x0601, 0x1E00, 0x0000, 0xFFFF); // one line up, window beyond the screen
    EXPECT_EQ(video().cell_char(0, 0), 'B');
    EXPECT_EQ(video().cell_char(79, 23), 'Y');
    EXPECT_EQ(video().cell_char(79, 24), ' ');
    EXPECT_EQ(video().cell_attr(79, 24), 0x1E);
    // After the first scroll row 10 holds 'L'. Two down takes it to row 12 and blanks rows 10 and
    // 11 with 4Fh, while column 9 beside the window keeps its 'L'.
    call(0x0702, 0x4F00, 0x0A05, 0x0C08); // two down inside rows 10-12, columns 5-8
    EXPECT_EQ(video().cell_char(5, 12), 'L');
    EXPECT_EQ(video().cell_char(5, 10), ' ');
    EXPECT_EQ(video().cell_attr(8, 11), 0x4F);
    EXPECT_EQ(video().cell_char(9, 10), 'L') << "outside the window";
}

// The window is still given in character cells, here of 8 x 8 pixels, and BH is a fill colour and
// not an attribute. The picture differs from pixel to pixel, and the three scrolls test clipping,
// up and down.
TEST_F(VideoBios, ScrollIn13hClipsTo40By25CellsAndFillsWithTheColour) {
    call(0x0013);
    // Every pixel of a row differs from its neighbours, so a pixel moved to the wrong plane
    // shows.
    const auto at = [](unsigned x, unsigned y) { return static_cast<uint8_t>(y + 3 * x); };
    for (unsigned y = 0; y < 200; ++y)
        for (unsigned x = 0; x < 320; ++x)
            poke13(x, y, at(x, y));
    // AL = 0 clears the whole window. Rows 20 to 24 and columns 30 to 39 are left after clipping,
    // which is x from 240 and y from 160; the pixels just left of and above that corner must
    // survive.
    call(0x0600, 0x2A00, 0x141E, 0x3050); // clear rows 20-48, columns 30-80: clipped
    EXPECT_EQ(video().pixel(239, 160), at(239, 160));
    EXPECT_EQ(video().pixel(240, 159), at(240, 159));
    EXPECT_EQ(video().pixel(240, 160), 0x2A);
    EXPECT_EQ(video().pixel(319, 199), 0x2A);
    // A byte of a plane between two pixels is no part of the picture: a scroll leaves it.
    chip().plane(1)[5] = 0x77;
    call(0x0602, 0x0300, 0x0000, 0x0301); // rows 0-3, columns 0-1, two up
    EXPECT_EQ(chip().plane(1)[5], 0x77);
    for (unsigned x = 0; x < 16; ++x) {
        EXPECT_EQ(video().pixel(x, 0), at(x, 16)) << x;
        EXPECT_EQ(video().pixel(x, 15), at(x, 31)) << x;
        EXPECT_EQ(video().pixel(x, 16), 3) << x;
    }
    EXPECT_EQ(video().pixel(16, 0), at(16, 0)) << "outside the window";
    call(0x0701, 0x0500, 0x0002, 0x1803); // rows 0-24, columns 2-3, one down
    EXPECT_EQ(video().pixel(17, 199), at(17, 191));
    EXPECT_EQ(video().pixel(31, 8), at(31, 0));
    EXPECT_EQ(video().pixel(30, 7), 5);
}

// The text teletype writes characters but no attributes. The test puts its own attributes into
// memory first and then follows control characters, the scroll at the bottom and the bell.
TEST_F(VideoBios, TeletypeInTextKeepsTheCellAttribute) {
    m->mem.write8(vpc::linear(0xB800, 1), 0x1E);
    video().teletype('X');
    EXPECT_EQ(video().cell_char(0, 0), 'X');
    EXPECT_EQ(video().cell_attr(0, 0), 0x1E);
    EXPECT_EQ(video().cursor_col(), 1u);
    // Starts in column 1 after the X. The backspace only steps back, so c replaces b and the line
    // reads "Xac". Code 01h is no control character here and shows as a smiling face.
    const std::string text = "ab\bc\r\nd\x01";
    for (char ch : text)
        video().teletype(static_cast<uint8_t>(ch));
    EXPECT_EQ(video().line_utf8(0).substr(0, 3), "Xac");
    EXPECT_EQ(video().line_utf8(1).substr(0, 4), "d\u263A");
    // At the bottom a line feed scrolls; the new line takes the cursor cell's attribute.
    call(0x0200, 0, 0, 0x1800);
    // The first cell of row 24, where the cursor now stands, gets 2Fh; row 24 begins at 24 * 160,
    // and the attribute is the odd byte.
    m->mem.write8(vpc::linear(0xB800, 24 * 160 + 1), 0x2F);
    video().teletype('\n');
    EXPECT_EQ(video().cell_char(0, 0), 'd');
    EXPECT_EQ(video().cell_attr(0, 24), 0x2F);
    EXPECT_EQ(video().cursor_row(), 24u);
    // Drops the events so far, so that the bell must account for the one that follows.
    m->take_events();
    video().teletype('\a');
    const auto events = m->take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, vpc::MachineEvent::Beep);
}

TEST_F(VideoBios, TeletypeIn13hDrawsColour7On0AndFeedsTheTextView) {
    call(0x0013);
    // A coloured strip under the cell and the one beside it: the glyph's clear bits have to paint
    // 0 over it, while pixel 8 must keep it.
    for (unsigned x = 0; x < 16; ++x)
        poke13(x, 3, 0x55);
    call(0x0E41, 0x000C); // the colour in BL does not matter: the teletype draws colour 7
    const vpc::Fonts rom = vpc::Fonts::load(m->cfg.font_dir);
    // The glyph's highest bit is its leftmost pixel, hence 80h shifted right by x.
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x)
            EXPECT_EQ(video().pixel(x, y), (rom.glyph(8, 'A')[y] & (0x80 >> x)) ? 7 : 0)
                << x << "," << y;
    EXPECT_EQ(video().pixel(8, 3), 0x55);
    EXPECT_EQ(video().cell_char(0, 0), 'A');
    EXPECT_EQ(video().cursor_col(), 1u);
    EXPECT_EQ(video().text_cols(), 40u);
    EXPECT_EQ(video().line_utf8(0), "A" + std::string(39, ' '));
    EXPECT_EQ(call(0x0800).al(), ' ') << "cursor on the next, blank cell";
    // Goes back to the cell just written, so that function 08h reads the character there and not
    // the blank after it.
    call(0x0200, 0, 0, 0);
    EXPECT_EQ(call(0x0800).al(), 'A');
    // A picture byte written over the cell takes the character off the text view.
    poke13(7, 7, 1);
    EXPECT_EQ(video().cell_char(0, 0), ' ');
}

TEST_F(VideoBios, WriteCharIn13hUsesBlAsColourAndXor) {
    call(0x0013);
    // Row 1, column 2: the cell's pixels begin at x = 16, y = 8.
    call(0x0200, 0, 0, 0x0102);
    // The count of 2 covers columns 2 and 3, x from 16 to 31, and pixel 32 must stay 0.
    call(0x09DB, 0x000C, 2); // two full blocks in colour 12
    EXPECT_EQ(video().pixel(16, 8), 12);
    EXPECT_EQ(video().pixel(31, 15), 12);
    EXPECT_EQ(video().pixel(32, 8), 0);
    EXPECT_EQ(video().cell_char(3, 1), 0xDB);
    // Bit 7 of BL asks for exclusive-or and the rest is the colour, so 12 becomes 12 ^ 3 = 15. It
    // hits the same cell because function 09h did not move the cursor.
    call(0x09DB, 0x0083, 1); // exclusive-or with colour 3
    EXPECT_EQ(video().pixel(16, 8), 12 ^ 3);
    EXPECT_EQ(video().cursor_col(), 2u) << "09h leaves the cursor";
}

// ---- font plane, views and the screendump -------------------------------------------------

bool read_png(const std::string& path, std::vector<uint8_t>& rgb, unsigned& w, unsigned& h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    // Has to come before the resize, because PNG_IMAGE_SIZE counts the bytes of a pixel by this
    // format.
    img.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(img));
    w = img.width;
    h = img.height;
    return png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr) != 0;
}

TEST_F(VideoBios, RedefinedGlyphShowsInTheScreendump) {
    // Open plane 2 as a program does, rewrite glyph D0h, close it again.
    for (uint16_t w : {0x0402, 0x0704})
        dos::outpw(0x3C4, w);
    for (uint16_t w : {0x0204, 0x0005, 0x0406})
        dos::outpw(0x3CE, w);
    // The upper eight lines light the left half of the cell and the lower eight the right half, so
    // a glyph drawn mirrored, upside down or from the wrong slot fails one of the four corner
    // checks.
    for (unsigned j = 0; j < 16; ++j)
        dos::pokeb(0xA000, static_cast<uint16_t>(0xD0 * 32 + j), j < 8 ? 0xF0 : 0x0F);
    for (uint16_t w : {0x0302, 0x0304})
        dos::outpw(0x3C4, w);
    for (uint16_t w : {0x0004, 0x1005, 0x0E06})
        dos::outpw(0x3CE, w);
    dos::poke(0xB800, 0, 0x1FD0); // bright white on blue
    EXPECT_EQ(dos::peekb(0xB800, 0), 0xD0) << "text memory is back";

    const std::string path = dir.path() + "/text.png";
    std::string error;
    ASSERT_TRUE(vpc::write_screendump(video(), path, error)) << error;
    std::vector<uint8_t> rgb;
    unsigned w = 0, h = 0;
    ASSERT_TRUE(read_png(path, rgb, w, h));
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 400u);
    auto px = [&](unsigned x, unsigned y) {
        const uint8_t* p = &rgb[(y * w + x) * 3];
        return std::vector<uint8_t>{p[0], p[1], p[2]};
    };
    // The palette's six-bit parts are spread to eight bits: blue is 42 * 255 / 63 = 170.
    const std::vector<uint8_t> white{255, 255, 255}, blue{0, 0, 170}, black{0, 0, 0};
    EXPECT_EQ(px(0, 0), white);
    EXPECT_EQ(px(4, 0), blue);
    EXPECT_EQ(px(0, 8), blue);
    EXPECT_EQ(px(7, 15), white);
    EXPECT_EQ(px(8, 0), black) << "the next cell is blank";
}

TEST_F(VideoBios, Screendump13hShowsPixelsThroughTheDac) {
    call(0x0013);
    // DH is red, CH green and CL blue. Red 16 becomes 16 * 255 / 63 = 64.8, rounded to 65, and
    // green 63 becomes 255.
    call(0x1010, 200, 0x3F00, 0x1000); // red 16, green 63, blue 0
    poke13(10, 20, 200);
    poke13(319, 199, 4);
    chip().set_attr(0x12, 0x07); // kept, but not acting in mode 13h
    const std::string path = dir.path() + "/frame.png";
    std::string error;
    ASSERT_TRUE(vpc::write_screendump(video(), path, error)) << error;
    std::vector<uint8_t> rgb;
    unsigned w = 0, h = 0;
    ASSERT_TRUE(read_png(path, rgb, w, h));
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 200u);
    const uint8_t* a = &rgb[(20 * 320 + 10) * 3];
    EXPECT_EQ(std::vector<uint8_t>(a, a + 3), (std::vector<uint8_t>{65, 255, 0}));
    // Colour 4 in the last pixel is the standard red of 42, thus 170; it also shows that the dump
    // reaches the lower right corner.
    const uint8_t* b = &rgb[(199 * 320 + 319) * 3];
    EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{170, 0, 0}));
    EXPECT_EQ(rgb[0], 0);
}

// The failure must come back as false with a message that names the path.
TEST_F(VideoBios, ScreendumpReportsAnUnwritablePath) {
    std::string error;
    EXPECT_FALSE(vpc::write_screendump(video(), dir.path() + "/no/such/dir/x.png", error));
    EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;
}

// A rise in generation() is how a viewer can tell that the picture may have changed. The amount is
// left open; the test asks only that each kind of change raises it.
TEST_F(VideoBios, GenerationMovesWithEveryVisibleChange) {
    struct Change {
        const char* what;
        std::function<void()> act;
    };
    // The order counts: the changes run on one machine, and the frame write comes last because it
    // needs the A000h mapping that the mode set before it brings.
    const std::vector<Change> changes = {
        {"text memory write", [&] { m->mem.write8(vpc::linear(0xB800, 10), 'x'); }},
        {"dac port write", [&] { m->ports.write(0x3C9, 1); }},
        {"attribute write", [&] { m->ports.write(0x3C0, 1); }},
        {"cursor move", [&] { call(0x0200, 0, 0, 0x0101); }},
        {"teletype", [&] { video().teletype('q'); }},
        {"dac call", [&] { call(0x1010, 1, 0, 0); }},
        {"mode set", [&] { call(0x0013); }},
        {"frame write", [&] { poke13(1, 1, 1); }},
    };
    for (const auto& c : changes) {
        const uint64_t before = video().generation();
        c.act();
        EXPECT_GT(video().generation(), before) << c.what;
    }
}

// ---- what the processor reaches while the screen shows text -------------------------------

// One access of a program: a 16-bit controller write, a byte written to or read from
// segment:offset, or a BIOS mode set.
struct Access {
    // The kind decides what a and b are: port and word for Out, segment and offset for Poke and
    // Peek, and the mode number in a for Mode.
    enum Kind { Out, Poke, Peek, Mode } kind;
    uint16_t a, b;
    uint8_t value; // written, or expected back
};
// These four helpers let the tables read like a program. A word sent to a controller port carries
// the register number in its low byte and the value in its high byte: 0704h is register 4 = 07h.
Access Out(uint16_t port, uint16_t w) {
    return {Access::Out, port, w, 0};
}
Access Poke(uint16_t seg, uint16_t off, uint8_t v) {
    return {Access::Poke, seg, off, v};
}
Access Peek(uint16_t seg, uint16_t off, uint8_t v) {
    return {Access::Peek, seg, off, v};
}
Access Mode(uint8_t mode) {
    return {Access::Mode, mode, 0, 0};
}

// The controller writes that open plane 2 for reading through A000h, and the ones that give
// colour text back.
const std::vector<Access> kOpen = {Out(0x3C4, 0x0704), Out(0x3CE, 0x0204), Out(0x3CE, 0x0005),
                                   Out(0x3CE, 0x0406)};
// Kept apart from kOpen because it concerns writing only: it directs writes to plane 2. A case
// that leaves it out shows where a glyph goes when a program forgets it.
const std::vector<Access> kMapMaskFont = {Out(0x3C4, 0x0402)};
const std::vector<Access> kClose = {Out(0x3C4, 0x0302), Out(0x3C4, 0x0304), Out(0x3CE, 0x0004),
                                    Out(0x3CE, 0x1005), Out(0x3CE, 0x0E06)};

// Joins sequences in the order they are to run. A bare braced list cannot be an operand, which is
// why the tables spell out the vector type.
std::vector<Access> operator+(std::vector<Access> a, const std::vector<Access>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ReachCase {
    std::string name;
    std::vector<Access> steps;
    uint8_t char0, attr0;         // text cell (0, 0) at the end ('Q' on 1Eh at the start)
    std::vector<std::string> log; // what the log says, in order, one entry a line
};
NAMED_CASE_PRINTER(ReachCase, name)

class VideoReach : public VideoBios, public ::testing::WithParamInterface<ReachCase> {
protected:
    // Builds the machine itself instead of using boot(), because the log has to go to a file in
    // the test's own directory.
    void SetUp() override {
        auto cfg = test_config(dir.path());
        cfg.log_path = dir.path() + "/pc.log";
        m = vpc::make_machine(cfg);
    }
    // Reads the log while the machine is still running, so an entry must be in the file by then. A
    // file that cannot be opened counts as an empty log. Lines keep their newline, and one longer
    // than the buffer would count as two.
    std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        std::FILE* f = std::fopen((dir.path() + "/pc.log").c_str(), "r");
        if (!f) return lines;
        char buf[1024];
        while (std::fgets(buf, sizeof buf, f))
            lines.emplace_back(buf);
        std::fclose(f);
        return lines;
    }
};

// Plays the steps as a program would, checks each Peek on the way, then compares the first text
// cell and the whole log. The log must match in number as well as content, so an extra message
// fails a case too.
TEST_P(VideoReach, TextMemoryChangesOnlyAsTheCardWouldAndTheLogSaysWhenItIsMissedOrHit) {
    const ReachCase& c = GetParam();
    const vpc::Fonts& rom = video().rom_fonts();
    dos::poke(0xB800, 0, 0x1E00 | 'Q');
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Access& s = c.steps[i];
        switch (s.kind) {
        case Access::Out:
            dos::outpw(s.a, s.b);
            break;
        case Access::Poke:
            dos::pokeb(s.a, s.b, s.value);
            break;
        case Access::Peek: {
            // A000h reads of a glyph line expect the ROM font's byte when `value` is 0.
            const uint8_t want = s.a == 0xA000 && s.value == 0
                                     ? rom.glyph(16, static_cast<uint8_t>(s.b / 32))[s.b % 32]
                                     : s.value;
            EXPECT_EQ(dos::peekb(s.a, s.b), want) << "step " << i;
            break;
        }
        // A mode set clears the cell, so the start pattern is written again. In mode 13h that
        // write reaches no text, and that case ends on a blank with attribute 0.
        case Access::Mode:
            call(s.a);
            dos::poke(0xB800, 0, 0x1E00 | 'Q');
            break;
        }
    }
    EXPECT_EQ(video().cell_char(0, 0), c.char0);
    EXPECT_EQ(video().cell_attr(0, 0), c.attr0);
    const auto lines = log_lines();
    // Stops the test on a wrong count, since the loop below indexes the expected entries by the
    // lines found.
    ASSERT_EQ(lines.size(), c.log.size()) << (lines.empty() ? "" : lines[0]);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("pc: video: ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(c.log[i]), std::string::npos) << lines[i];
    }
}

// With the map mask still 03h, 'Z' enters planes 0 and 1 alike and becomes both character and
// attribute. In the case for each kind, the dropped write at offset 2 stays silent after the one
// at 0, and the mode set lets the one at 4 be reported. Miscellaneous output 65h and 67h differ in
// bit 1, which enables display memory.
INSTANTIATE_TEST_SUITE_P(
    Sequences, VideoReach,
    ::testing::Values(
        ReachCase{
            "glyph read and written through the font plane, then text again",
            kOpen + std::vector<Access>{Peek(0xA000, 0x41 * 32 + 5, 0)} + kMapMaskFont +
                std::vector<Access>{Poke(0xA000, 0xD0 * 32, 0xAA), Peek(0xA000, 0xD0 * 32, 0xAA)} +
                kClose + std::vector<Access>{Peek(0xB800, 0, 'Q'), Peek(0xB800, 1, 0x1E)},
            'Q',
            0x1E,
            {}},
        ReachCase{"A000h is not decoded while text is mapped",
                  {Poke(0xA000, 0, 0x55), Peek(0xA000, 0, 0xFF)},
                  'Q',
                  0x1E,
                  {}},
        ReachCase{"text written while the font plane is open is dropped",
                  kOpen + kMapMaskFont + std::vector<Access>{Poke(0xB800, 0, 'X')} + kClose +
                      std::vector<Access>{Peek(0xB800, 0, 'Q')},
                  'Q',
                  0x1E,
                  {"a write to text memory at B800:0000 was dropped: the graphics controller "
                   "maps display memory at A0000h (64 KB) (register 6 = 04h)"}},
        ReachCase{"text read while the font plane is open finds nothing",
                  kOpen + std::vector<Access>{Peek(0xB800, 0x0F00, 0xFF)} + kClose,
                  'Q',
                  0x1E,
                  {"a read of text memory at B800:0F00 found no memory (FFh)"}},
        ReachCase{"a glyph written before the map mask lands in the text planes",
                  kOpen + std::vector<Access>{Poke(0xA000, 0, 'Z')} + kClose,
                  'Z',
                  'Z',
                  {"a write to A000:0000 changed text memory (planes 0 and 1) through planar "
                   "addressing while the screen shows text (map mask 03h, memory mode 07h)"}},
        ReachCase{"each kind once until the next mode set",
                  kOpen + kMapMaskFont +
                      std::vector<Access>{Poke(0xB800, 0, 'X'), Poke(0xB800, 2, 'Y'), Mode(3)} +
                      kOpen + kMapMaskFont + std::vector<Access>{Poke(0xB800, 4, 'X')} + kClose,
                  'Q',
                  0x1E,
                  {"B800:0000 was dropped", "B800:0004 was dropped"}},
        ReachCase{"display memory switched off and on",
                  {Out(0x3C2, 0x65), Poke(0xB800, 0, 'X'), Out(0x3C2, 0x67), Peek(0xB800, 0, 'Q')},
                  'Q',
                  0x1E,
                  {"display memory is disabled (miscellaneous output 65h)"}},
        ReachCase{"mode 13h pictures are not text",
                  {Mode(0x13), Poke(0xA000, 0, 0x55), Peek(0xA000, 0, 0x55), Poke(0xB800, 0, 1)},
                  ' ',
                  0,
                  {}}),
    testing_support::CaseName());

// ---- fonts made the screen's: 50, 43 and 28 rows ----------------------------------------

struct FontCase {
    // ax is the whole call: the ROM font load that also makes the font the screen's and recomputes
    // the rows.
    VideoKind kind;
    uint16_t ax;
    unsigned rows, height;
};

class VideoFontActivate : public VideoBios, public ::testing::WithParamInterface<FontCase> {};

// Follows one font call through data area, text view, chip and rendered picture, which must all
// agree on the new height.
TEST_P(VideoFontActivate, RowsFollowTheFontHeight) {
    const FontCase& c = GetParam();
    boot(c.kind);
    // Offset 160 is the first cell of row 1. With 80 columns it stays there whatever the font's
    // height, so the R must survive the call.
    dos::poke(0xB800, 160, 0x0700 | 'R');
    call(c.ax, 0x0000);
    EXPECT_EQ(bda(0x84), c.rows - 1);
    EXPECT_EQ(bda(0x85), c.height);
    EXPECT_EQ(video().text_rows(), c.rows);
    EXPECT_EQ(video().char_height(), c.height);
    EXPECT_EQ(video().cell_char(0, 1), 'R') << "the screen is not cleared";
    EXPECT_EQ(chip().scan_lines_per_row(), c.height);
    for (unsigned j = 0; j < c.height; ++j)
        EXPECT_EQ(chip().plane(2)['A' * 32 + j], video().rom_fonts().glyph(c.height, 'A')[j]);
    std::vector<uint8_t> rgb;
    unsigned w = 0, h = 0;
    // Only whole rows are shown: 28 rows of 14 lines make 392 and 43 rows of 8 make 344, less than
    // the 400 and 350 lines of the mode.
    vpc::render_screendump(video(), rgb, w, h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, c.rows * c.height);
    // The cursor sits on the last two lines of the new cell.
    EXPECT_EQ(chip().crtc(0x0A) & 0x1F, c.height - 2);
    EXPECT_EQ(chip().crtc(0x0B) & 0x1F, c.height - 1);
}

// Rows are the mode's scan lines divided by the height, rounded down: 400 / 8 = 50, 400 / 14 = 28,
// 400 / 16 = 25, and 350 / 8 = 43 on the EGA.
INSTANTIATE_TEST_SUITE_P(Fonts, VideoFontActivate,
                         ::testing::Values(FontCase{VideoKind::Vga, 0x1112, 50, 8},
                                           FontCase{VideoKind::Vga, 0x1111, 28, 14},
                                           FontCase{VideoKind::Vga, 0x1114, 25, 16},
                                           FontCase{VideoKind::Ega, 0x1112, 43, 8}),
                         [](const auto& param_info) {
                             return std::string(kind_name(param_info.param.kind)) + "_" +
                                    hex(param_info.param.ax);
                         });

// With map A and map B different, attribute bit 3 chooses the font block a cell is drawn
// from, in the screendump as on the card.
TEST_F(VideoBios, CharacterMapSelectChoosesTheGlyphsTheScreenShows) {
    // 81h lights the first and last pixel of each line, a shape that cannot be taken for the ROM's
    // A.
    uint8_t bar[16];
    for (unsigned j = 0; j < 16; ++j)
        bar[j] = 0x81;
    call(0x1100, 0x1001, 1, 'A', bar);  // block 1, 16 lines, one glyph at 'A'
    dos::poke(0xB800, 0, 0x0F00 | 'A'); // attribute bit 3 set: map A
    dos::poke(0xB800, 2, 0x0700 | 'A'); // clear: map B
    dos::outpw(0x3C4, 0x0403);          // map A = block 1, map B = block 0
    std::vector<uint8_t> rgb;
    unsigned w = 0, h = 0;
    vpc::render_screendump(video(), rgb, w, h);
    // Red alone is enough to tell ink from background: attributes 0Fh and 07h are white and grey
    // on black.
    auto lit = [&](unsigned x, unsigned y) { return rgb[(y * w + x) * 3] != 0; };
    const uint8_t* rom = video().rom_fonts().glyph(16, 'A');
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 8; ++x) {
            // The first cell must show the two bars of block 1 and the second, eight pixels
            // further right, the ROM glyph of block 0, although both hold the same character.
            EXPECT_EQ(lit(x, y), x == 0 || x == 7) << "map A, " << x << "," << y;
            EXPECT_EQ(lit(8 + x, y), (rom[y] & (0x80 >> x)) != 0) << "map B, " << x << "," << y;
        }
}

} // namespace
