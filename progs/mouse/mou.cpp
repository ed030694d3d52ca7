// The mouse library: finds the resident driver, installs its own event routine there, keeps
// the pointer's cell in mousex and mousey, queues button events and draws a cursor of its own
// on the text screen under a hide counter. The driver's own cursor is never switched on.
//
// Two contexts share this state: the main line through the entry points, and mousehandler,
// which the driver calls from its interrupt between any two statements of the main line.
// mousefreeze keeps the handler away from the position and the cursor while an entry point
// works on them; the queue needs no lock, because each of its indexes is written by one side.
#include "progs/mouse/mou.h"

#include "progs/mouse/egavga.h"
#include "progs/mouse/mou_private.h"

namespace dos {

word mouseinstalled;
word mousehidden;
int16_t mousex;
int16_t mousey;

namespace mou_private {

minforectype mbuf[MOUSEBUFSIZE];
int16_t mbufin;
int16_t mbufout;
word mousefreeze;
word saved;
word oldmx, oldmy;
word oldword, newword;
word conditionalhidemouse;
word conx1, cony1, conx2, cony2;
word egavga;
word desqview;
word vseg;
word mrows, mcols, points;
int16_t maxx, maxy;
byte savevmode;
word mousepx, mousepy;

void reset() {
    mouseinstalled = 0;
    mousehidden = 0;
    mousex = 0;
    mousey = 0;
    for (minforectype& e : mbuf)
        e = minforectype{};
    mbufin = mbufout = 0;
    mousefreeze = 0;
    saved = 0;
    oldmx = oldmy = 0;
    oldword = newword = 0;
    conditionalhidemouse = 0;
    conx1 = cony1 = conx2 = cony2 = 0;
    egavga = 0;
    desqview = 0;
    vseg = 0;
    mrows = mcols = points = 0;
    maxx = maxy = 0;
    savevmode = 0;
    mousepx = mousepy = 0;
    reset_egavga();
}

} // namespace mou_private

using namespace mou_private;

namespace {

constexpr word BIOS_SEG = 0x0040;
constexpr word BIOS_SHIFT_FLAGS = 0x0017;
constexpr word BIOS_VIDEO_MODE = 0x0049;
constexpr word BIOS_COLUMNS = 0x004A;
constexpr word BIOS_ROWS_LESS_ONE = 0x0084;
constexpr word BIOS_CHAR_HEIGHT = 0x0085;

// Movement, left pressed, left released, right pressed, right released.
constexpr word EVENT_MASK = 0x001F;
constexpr word MOVED = 0x0001;

// The full-queue tone: 1760 Hz on the speaker for 10 ms, through PIT channel 2.
constexpr word PIT_CLOCK_DIVISOR = 678; // 1,193,182 Hz / 1760 Hz
constexpr word TONE_MS = 10;

word mousecall(word ax, word cx = 0, word dx = 0) {
    REGS r{};
    r.x.ax = ax;
    r.x.cx = cx;
    r.x.dx = dx;
    int86(0x33, &r, &r);
    return r.x.ax;
}

// Offset of the attribute byte of cell (x, y) on the first display page.
word attroffset(word x, word y) {
    return static_cast<word>((y * mcols + x) * 2 + 1);
}

// The cursor at (mousex, mousey): the arrow on EGA and VGA colour text screens, else the
// attribute cursor, whose foreground and background of the pointer's cell change places. The
// old foreground's intensity bit is dropped, so the cell never blinks, and the old blink bit
// becomes the new foreground's intensity.
void drawcursor() {
    if (egavga == 1) {
        drawegavgacursor();
        return;
    }
    const word off = attroffset(static_cast<word>(mousex), static_cast<word>(mousey));
    oldword = peekb(vseg, off);
    newword = static_cast<word>(((oldword & 0x07) << 4) | (oldword >> 4));
    pokeb(vseg, off, static_cast<byte>(newword));
}

// Puts back what the cursor covered, where it was drawn.
void erasecursor() {
    if (egavga == 1) {
        plotegavgacursor(0);
        return;
    }
    pokeb(vseg, attroffset(oldmx, oldmy), static_cast<byte>(oldword));
}

void fullqueuetone() {
    outp(0x43, 0xB6); // channel 2, low byte then high byte, square wave
    outp(0x42, static_cast<byte>(PIT_CLOCK_DIVISOR & 0xFF));
    outp(0x42, static_cast<byte>(PIT_CLOCK_DIVISOR >> 8));
    outp(0x61, static_cast<byte>(inp(0x61) | 0x03)); // gate on, speaker on
    delay(TONE_MS);
    outp(0x61, static_cast<byte>(inp(0x61) & ~0x03));
}

void fillemptyrecord(minforectype* rec) {
    rec->buttonstat = 0;
    rec->cx = mousex;
    rec->cy = mousey;
    rec->shiftstate = peekb(BIOS_SEG, BIOS_SHIFT_FLAGS);
}

} // namespace

namespace mou_private {

void mousehandler(uint16_t ax, uint16_t /*bx*/, uint16_t cx, uint16_t dx) {
    const word conditionmask = ax;
    if (mousefreeze == 0) {
        word height = peekb(BIOS_SEG, BIOS_CHAR_HEIGHT);
        if (height == 0) height = 8;
        mousepx = cx;
        mousepy = dx;
        mousex = static_cast<int16_t>(static_cast<int16_t>(cx) / 8);
        mousey = static_cast<int16_t>(static_cast<int16_t>(dx) / static_cast<int16_t>(height));
        if (conditionmask & MOVED) {
            if (saved == 1) {
                erasecursor();
                saved = 0;
            }
            const auto x = static_cast<word>(mousex);
            const auto y = static_cast<word>(mousey);
            if (mousehidden == 0 && conditionalhidemouse == 1 && conx1 <= x && x <= conx2 &&
                cony1 <= y && y <= cony2) {
                ++mousehidden;
                conditionalhidemouse = 0;
            }
            if (mousehidden == 0) {
                drawcursor();
                oldmx = static_cast<word>(mousex);
                oldmy = static_cast<word>(mousey);
                saved = 1;
            }
        }
    }
    if (conditionmask & ~MOVED) {
        if ((mbufin + 1) % MOUSEBUFSIZE == mbufout) {
            fullqueuetone(); // the event is dropped
            return;
        }
        minforectype& e = mbuf[mbufin];
        e.buttonstat = static_cast<word>(conditionmask & ~MOVED);
        e.cx = mousex;
        e.cy = mousey;
        e.shiftstate = peekb(BIOS_SEG, BIOS_SHIFT_FLAGS);
        // The record is complete before the index moves: MOUGET may run at any moment.
        mbufin = static_cast<int16_t>((mbufin + 1) % MOUSEBUFSIZE);
    }
}

} // namespace mou_private

void MOUINIT() {
    mouseinstalled = mousecall(0x0000);
    if (mouseinstalled == 0) return;
    ++mousefreeze;

    REGS r{};
    r.h.ah = 0x0F;
    int86(0x10, &r, &r);
    vseg = r.h.al == 7 ? 0xB000 : 0xB800;

    const byte rows_less_one = peekb(BIOS_SEG, BIOS_ROWS_LESS_ONE);
    if (rows_less_one == 0) {
        mrows = 25;
        mcols = 80;
        points = 8;
    } else {
        mrows = static_cast<word>(rows_less_one + 1);
        mcols = peekb(BIOS_SEG, BIOS_COLUMNS);
        points = peekb(BIOS_SEG, BIOS_CHAR_HEIGHT);
    }

    // DESQview answers a set-date call with a date DOS refuses ("DESQ" in CX and DX).
    REGS d{};
    d.x.ax = 0x2B01;
    d.x.cx = 0x4445;
    d.x.dx = 0x5351;
    int86(0x21, &d, &d);
    if (d.h.al != 0xFF) desqview = 1;

    // The arrow needs an EGA or VGA character generator and a colour text screen; DESQview
    // keeps the attribute cursor.
    egavga = isegavga() != 0 && vseg != 0xB000 && desqview == 0 ? 1 : 0;
    if (egavga == 1) {
        // A reset made while the BIOS reports the 640 x 200 graphics mode makes the driver
        // count single pixels, which the arrow needs to sit on the exact pixel.
        savevmode = peekb(BIOS_SEG, BIOS_VIDEO_MODE);
        pokeb(BIOS_SEG, BIOS_VIDEO_MODE, 6);
        mousecall(0x0000);
        pokeb(BIOS_SEG, BIOS_VIDEO_MODE, savevmode);
    }

    maxx = static_cast<int16_t>(mcols * 8 - 1);
    maxy = static_cast<int16_t>(mrows * points - 1);
    mousecall(0x0007, 0, static_cast<word>(maxx));
    mousecall(0x0008, 0, static_cast<word>(maxy));

    REGS e{};
    SREGS s{};
    e.x.ax = 0x000C;
    e.x.cx = EVENT_MASK;
    s.es_routine = mousehandler;
    int86x(0x33, &e, &e, &s);

    mousey = 0;
    mousex = 0;
    mousecall(0x0004, 0, 0);
    MOUSHOW(); // draws nothing with the counter at 0: the first movement draws the cursor
    --mousefreeze;
}

void MOUDEINIT() {
    if (mouseinstalled == 0) return;
    MOUHIDE();
    mousecall(0x0000); // the driver forgets the event routine
}

word MOUCHECK() {
    return mbufin != mbufout ? 1 : 0;
}

void MOUGET(minforectype* mouinforec) {
    if (mouseinstalled == 0) return;
    if (mbufin != mbufout) {
        if (mouinforec) *mouinforec = mbuf[mbufout];
        // The record is copied before the slot is given back to the handler.
        mbufout = static_cast<int16_t>((mbufout + 1) % MOUSEBUFSIZE);
    } else if (mouinforec) {
        fillemptyrecord(mouinforec);
    }
}

void MOUPREVIEW(minforectype* mouinforec) {
    if (mouseinstalled == 0) return;
    if (mbufin != mbufout)
        *mouinforec = mbuf[mbufout];
    else
        fillemptyrecord(mouinforec);
}

word MOUBUTTONSTATUS() {
    if (mouseinstalled == 0) return 0;
    REGS r{};
    r.x.ax = 0x0003;
    int86(0x33, &r, &r);
    return r.x.bx;
}

void MOUHIDE() {
    if (mouseinstalled == 0) return;
    ++mousefreeze;
    ++mousehidden;
    if (saved == 1) {
        erasecursor();
        saved = 0;
    }
    --mousefreeze;
}

void MOUSHOW() {
    if (mouseinstalled == 0) return;
    ++mousefreeze;
    if (conditionalhidemouse == 1) {
        // The armed region is dropped; the counter was never raised for it.
        conditionalhidemouse = 0;
    } else if (mousehidden > 0) {
        if (--mousehidden == 0) {
            drawcursor();
            oldmx = static_cast<word>(mousex);
            oldmy = static_cast<word>(mousey);
            saved = 1;
        }
    }
    --mousefreeze;
}

void MOUCONDITIONALHIDE(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (mouseinstalled == 0) return;
    ++mousefreeze;
    if (mousehidden == 0) {
        conditionalhidemouse = 1;
        // The region is widened by two cells on every side, never below cell 0.
        conx1 = static_cast<word>(x1 - 2 < 0 ? 0 : x1 - 2);
        cony1 = static_cast<word>(y1 - 2 < 0 ? 0 : y1 - 2);
        conx2 = static_cast<word>(x2 + 2);
        cony2 = static_cast<word>(y2 + 2);
        const auto x = static_cast<word>(mousex);
        const auto y = static_cast<word>(mousey);
        if (conx1 <= x && x <= conx2 && cony1 <= y && y <= cony2) {
            conditionalhidemouse = 0;
            MOUHIDE();
        }
    }
    --mousefreeze;
}

} // namespace dos
