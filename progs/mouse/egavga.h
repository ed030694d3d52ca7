// The arrow pointer of EGA and VGA colour text screens, for the mouse library and the tests of
// its drawing: the adapter test, the block routine and the glyph routine with their state.
#pragma once
#include "progs/mouse/mou.h"

namespace dos::mou_private {

// The characters saved from the block of 3 x 3 cells under the arrow, [row][column], and the
// block's top-left cell when they were saved; savedcur is 1 from saving until restoring.
extern byte savechars[3][3];
extern int16_t lsavex, lsavey;
extern int16_t savedcur;
// The glyphs of the block merged with the arrow: 72 scan-line entries of 4 bytes, one line of
// the three cells side by side (see drawegavgacursor).
extern byte chardefs[288];

// One line of the arrow from the top each, bit 31 the arrow's left edge: a 1 in the cursor
// mask is the cell's foreground, a 0 in the screen mask its background.
extern const dword mousecursormask[16];
extern const dword mousescreenmask[16];

// 1 when an EGA or a VGA is present, else 0.
word isegavga();
// 0: put the saved characters back into the block at (lsavex, lsavey); 1: show the borrowed
// codes in the block at (mousex, mousey); 2: save the characters of the block at (mousex,
// mousey).
void plotegavgacursor(int16_t func);
// Saves the block at the pointer's cell, merges its glyphs with the arrow placed on the
// pointer's pixel, loads them as the glyphs of the borrowed codes and shows those codes.
void drawegavgacursor();

// The arrow's state back to its value at program load.
void reset_egavga();

} // namespace dos::mou_private
