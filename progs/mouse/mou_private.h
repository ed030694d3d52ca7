// The mouse library's private state and its event routine, for the library itself and for
// the tests of its queue and hide rules. Callers of the library use mou.h only.
#pragma once
#include "progs/mouse/mou.h"

namespace dos::mou_private {

extern minforectype mbuf[MOUSEBUFSIZE];
extern int16_t mbufin;
extern int16_t mbufout;
extern word mousefreeze;
extern word saved;
extern word oldmx, oldmy;
extern word oldword, newword;
extern word conditionalhidemouse;
extern word conx1, cony1, conx2, cony2;
extern word egavga;
extern word desqview;
extern word vseg;
extern word mrows, mcols, points;
extern int16_t maxx, maxy;
extern byte savevmode;
extern word mousepx, mousepy;

// The routine the driver calls: AX condition bits, BX buttons, CX and DX the position.
void mousehandler(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);

// Every variable of the library, public ones included, back to its value at program load.
void reset();

} // namespace dos::mou_private
