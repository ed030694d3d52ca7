// The arrow pointer of EGA and VGA colour text screens. The screen stays in text mode; the
// arrow borrows the nine character codes D0h-D8h. Drawing it saves the characters of the
// block of 3 x 3 cells whose top-left cell is the pointer's, rewrites the glyphs of the
// borrowed codes as the glyphs of those characters with the arrow merged in, and shows the
// borrowed codes in the block. Erasing it puts the saved characters back; the borrowed glyphs
// keep the last arrow until the next mode set reloads the font.
//
// The routines run either inside the driver's call of mousehandler or on the main line while
// mousefreeze keeps the handler away, never in both at once, so their state needs no lock.
#include "progs/mouse/egavga.h"

#include "progs/mouse/mou_private.h"

namespace dos::mou_private {

byte savechars[3][3];
int16_t lsavex, lsavey;
int16_t savedcur;
byte chardefs[288];

// The arrow, 16 lines: tip at the top left, a black outline round a body in the foreground
// colour, and the tail going down to the right from line 11.
const dword mousecursormask[16] = {
    0x00000000, 0x40000000, 0x60000000, 0x70000000, 0x78000000, 0x7C000000, 0x7E000000, 0x7F000000,
    0x7F800000, 0x7F000000, 0x7C000000, 0x46000000, 0x06000000, 0x03000000, 0x03000000, 0x00000000,
};
const dword mousescreenmask[16] = {
    0x3FFFFFFF, 0x1FFFFFFF, 0x0FFFFFFF, 0x07FFFFFF, 0x03FFFFFF, 0x01FFFFFF, 0x00FFFFFF, 0x007FFFFF,
    0x003FFFFF, 0x007FFFFF, 0x01FFFFFF, 0x10FFFFFF, 0xB0FFFFFF, 0xF87FFFFF, 0xF87FFFFF, 0xFCFFFFFF,
};

namespace {

constexpr word BIOS_SEG = 0x0040;
constexpr word BIOS_CHAR_HEIGHT = 0x0085;

constexpr word SEQ_INDEX = 0x3C4; // sequencer: index in the low byte, value in the high
constexpr word GC_INDEX = 0x3CE;  // graphics controller, likewise
constexpr word FONT_SEG = 0xA000; // plane 2 while it is open for the glyphs
constexpr word GLYPH_BYTES = 32;  // each glyph's slot in the character generator

constexpr byte FIRST_BORROWED = 0xD0; // D0h-D8h, row by row
constexpr int16_t BLOCK = 3;

// What chardefs can hold: three cell rows of up to 24 scan lines.
constexpr word MAX_POINTS = 24;

// Offset of the character byte of cell (x, y) on the first display page.
word charoffset(int16_t x, int16_t y) {
    return static_cast<word>((y * static_cast<int16_t>(mcols) + x) * 2);
}

word glyphoffset(byte code, word line) {
    return static_cast<word>(code * GLYPH_BYTES + line);
}

// Entry L of chardefs as one 32-bit value, little-endian: byte 4L + 3 is the leftmost cell.
dword entry(word l) {
    const byte* e = &chardefs[4 * l];
    return static_cast<dword>(e[0]) | (static_cast<dword>(e[1]) << 8) |
           (static_cast<dword>(e[2]) << 16) | (static_cast<dword>(e[3]) << 24);
}

void setentry(word l, dword v) {
    byte* e = &chardefs[4 * l];
    e[0] = static_cast<byte>(v);
    e[1] = static_cast<byte>(v >> 8);
    e[2] = static_cast<byte>(v >> 16);
    e[3] = static_cast<byte>(v >> 24);
}

// Plane 2 through A000h: sequential addressing, reads from plane 2, odd/even off, memory
// at A0000h for 64 KB. Writes to it still need the map mask (see drawegavgacursor).
void openfontplane() {
    const unsigned flags = save_disable();
    outpw(SEQ_INDEX, 0x0704);
    outpw(GC_INDEX, 0x0204);
    outpw(GC_INDEX, 0x0005);
    outpw(GC_INDEX, 0x0406);
    restore_flags(flags);
}

// Colour text again: planes 0 and 1, odd/even addressing, memory at B8000h.
void closefontplane() {
    const unsigned flags = save_disable();
    outpw(SEQ_INDEX, 0x0302);
    outpw(SEQ_INDEX, 0x0304);
    outpw(GC_INDEX, 0x0004);
    outpw(GC_INDEX, 0x1005);
    outpw(GC_INDEX, 0x0E06);
    restore_flags(flags);
}

} // namespace

void reset_egavga() {
    for (auto& row : savechars)
        for (byte& c : row)
            c = 0;
    lsavex = lsavey = 0;
    savedcur = 0;
    for (byte& b : chardefs)
        b = 0;
}

word isegavga() {
    REGS r{};
    r.x.ax = 0x1A00; // read display combination: a VGA BIOS answers AL = 1Ah
    int86(0x10, &r, &r);
    if (r.h.al == 0x1A && (r.h.bl == 7 || r.h.bl == 8)) return 1;
    REGS e{};
    e.h.ah = 0x12; // EGA information: BL stays 10h where no EGA BIOS answers
    e.h.bl = 0x10;
    int86(0x10, &e, &e);
    return e.h.bl != 0x10 ? 1 : 0;
}

void plotegavgacursor(int16_t func) {
    int16_t x, y;
    switch (func) {
    case 0:
        if (savedcur == 0) printf("Request to erase the cursor that wasn't saved!!\n");
        savedcur = 0;
        x = lsavex;
        y = lsavey;
        break;
    case 1:
        x = mousex;
        y = mousey;
        if (x != lsavex || y != lsavey)
            printf("Request to draw cursor where we didn't save it!!!\n");
        break;
    case 2:
        if (savedcur == 1) printf("Request to save grid when is wasn't erased!!\n");
        savedcur = 1;
        lsavex = mousex;
        lsavey = mousey;
        x = lsavex;
        y = lsavey;
        break;
    default:
        return;
    }
    // The block is clipped at the right and bottom edges of the screen.
    const int16_t colsleft = static_cast<int16_t>(static_cast<int16_t>(mcols) - x);
    const int16_t rowsleft = static_cast<int16_t>(static_cast<int16_t>(mrows) - y);
    const int16_t width = colsleft < BLOCK ? colsleft : BLOCK;
    const int16_t height = rowsleft < BLOCK ? rowsleft : BLOCK;
    for (int16_t i = 0; i < height; ++i)
        for (int16_t j = 0; j < width; ++j) {
            const word off = charoffset(static_cast<int16_t>(x + j), static_cast<int16_t>(y + i));
            if (func == 0)
                pokeb(vseg, off, savechars[i][j]);
            else if (func == 1)
                pokeb(vseg, off, static_cast<byte>(FIRST_BORROWED + BLOCK * i + j));
            else
                savechars[i][j] = peekb(vseg, off);
        }
}

void drawegavgacursor() {
    plotegavgacursor(2);
    const word points = peekb(BIOS_SEG, BIOS_CHAR_HEIGHT);
    // Three rows of taller characters do not fit chardefs: the pointer is then not drawn,
    // and the block saved above is put back unchanged when it is erased.
    if (points == 0 || points > MAX_POINTS) return;

    openfontplane();
    // Every glyph of the block is read, also where the block is clipped at the screen's edge.
    for (word r = 0; r < BLOCK; ++r)
        for (word j = 0; j < points; ++j) {
            const word l = static_cast<word>(r * points + j);
            chardefs[4 * l + 1] = peekb(FONT_SEG, glyphoffset(savechars[r][2], j));
            chardefs[4 * l + 2] = peekb(FONT_SEG, glyphoffset(savechars[r][1], j));
            chardefs[4 * l + 3] = peekb(FONT_SEG, glyphoffset(savechars[r][0], j));
        }

    // The arrow moves right by the pointer's pixel within its cell and down by its scan line
    // within its cell; the pixels a right shift brings in at the left keep the glyphs' own.
    const word shift = mousepx & 7;
    const dword addmask = static_cast<dword>(0xFF000000u << (8 - shift));
    const word first = static_cast<word>(mousepy % points);
    for (word i = 0; i < 16; ++i) {
        const word l = static_cast<word>(first + i);
        setentry(l, entry(l) & ((mousescreenmask[i] >> shift) | addmask));
    }
    for (word i = 0; i < 16; ++i) {
        const word l = static_cast<word>(first + i);
        setentry(l, entry(l) | (mousecursormask[i] >> shift));
    }

    outpw(SEQ_INDEX, 0x0402); // map mask: writes go to plane 2 only
    for (word r = 0; r < BLOCK; ++r)
        for (word j = 0; j < points; ++j) {
            const word l = static_cast<word>(r * points + j);
            const byte code = static_cast<byte>(FIRST_BORROWED + BLOCK * r);
            pokeb(FONT_SEG, glyphoffset(static_cast<byte>(code + 2), j), chardefs[4 * l + 1]);
            pokeb(FONT_SEG, glyphoffset(static_cast<byte>(code + 1), j), chardefs[4 * l + 2]);
            pokeb(FONT_SEG, glyphoffset(code, j), chardefs[4 * l + 3]);
        }
    closefontplane();

    plotegavgacursor(1);
}

} // namespace dos::mou_private
