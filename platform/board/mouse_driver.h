// The resident mouse driver: interrupt 33h for the program, a bus mouse on IRQ 2 for the
// pointer the host gives it.
//
// Pointer changes from the monitor and the displays are queued as the mouse's packets and raise
// IRQ 2. The driver's interrupt handler takes one packet per interrupt: it moves the pointer,
// updates the buttons, redraws its own cursor where it is shown, and calls the program's event
// routine when the routine's mask takes what happened, with AX the condition bits, BX the
// buttons held, CX and DX the coordinates. So the routine runs as a hardware interrupt: only
// with the interrupt flag set, never nested in another handler, one packet per safe point. A
// packet holds at most one movement and one button change, in this order (a move followed by a
// click at the new place is one packet, as the mouse reports them together); a movement that
// follows a movement still queued replaces it.
//
// Coordinates. The driver's screen is 640 units wide; vertically a unit is a pixel of the
// screen (rows x character height in text modes, 200 in mode 13h), so a text cell is 8 units
// wide and one character height high. Positions move in steps of 8 in text modes, as the
// driver was reset in: a reset made while the data area's mode byte (0040:0049) holds 6, the
// 640 x 200 graphics mode, counts single pixels; one made in a 320-pixel mode (4, 5, 0Dh, 13h)
// counts 2 horizontally and 1 vertically. A position stays within the ranges set (functions
// 07h and 08h; after a reset the whole screen).
//
// The driver's own cursor (functions 01h, 02h, 0Ah) is the software text cursor: while the
// show counter is 0 the cell under the pointer is shown as (cell AND screen mask) XOR cursor
// mask, 77FFh and 7700h after a reset. It is drawn in text modes only. Erasing puts the cell
// back unless the program has written over it since, or the mode has changed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/board/cpu.h"
#include "platform/board/mouse_input.h"

namespace vpc {

class Machine;

class MouseDriver final : public MouseInput {
public:
    static constexpr unsigned kIrq = 2;
    static constexpr unsigned kIrqSource = 8;  // the mouse's source on the board's IRQ wiring
    static constexpr size_t kMaxPackets = 256; // what the host sends beyond it is dropped
    static constexpr unsigned kButtons = 2;    // as the reset reports: left and right

    // Installs interrupt 33h and the IRQ 2 handler.
    explicit MouseDriver(Machine& m);

    // MouseInput: pointer changes from the host.
    void move(int x, int y) override;
    void button(int which, bool down) override;
    bool settled() override;
    MousePointer pointer() const override;

    // Interrupt 33h with the register block of the call.
    void int33(Regs& r);
    // The mouse's hardware interrupt: takes one packet.
    void interrupt();

private:
    struct Packet {
        bool moved = false;
        int px = 0, py = 0; // the screen pixel the pointer moved to
        int which = -1;     // the button that changed, or -1
        bool down = false;
    };
    struct ButtonLog {
        uint16_t count = 0;
        int16_t x = 0, y = 0;
    };

    void reset(Regs& r);
    // Puts the pointer at driver coordinates (x, y), within the ranges and on the step.
    void place(int x, int y);
    void redraw();
    void draw();
    void erase();
    void update_line();

    Machine& m_;
    std::deque<Packet> packets_;
    unsigned host_buttons_ = 0; // the buttons as they stand once every packet is taken
    bool in_routine_ = false;

    // The driver's state, as the program sees it through interrupt 33h.
    int x_ = 0, y_ = 0;
    int min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 199;
    int step_x_ = 8, step_y_ = 8;
    unsigned buttons_ = 0;
    int counter_ = -1; // the cursor shows at 0
    uint16_t mask_ = 0;
    EventRoutine routine_ = nullptr;
    ButtonLog presses_[3], releases_[3];
    uint16_t screen_mask_ = 0x77FF, cursor_mask_ = 0x7700;

    // The cursor as drawn: where, what the cell held and what the driver wrote.
    struct Drawn {
        bool on = false;
        uint32_t addr = 0;
        uint8_t mode = 0;
        uint16_t saved = 0, shown = 0;
    } drawn_;
};

} // namespace vpc
