// The mouse driver's input side: where pointer motion and button changes enter the machine,
// from the monitor and from the display frontends, and the pointer as the monitor reports it.
#pragma once

namespace vpc {

// The driver's pointer: its coordinates, the buttons it has seen held (bit 0 left, 1 right,
// 2 middle) and whether its own cursor is switched on (its show counter at 0).
struct MousePointer {
    int x = 0;
    int y = 0;
    unsigned buttons = 0;
    bool shown = false;
};

// The mouse driver's side of pointer input. The monitor (`mouse`, `button`) and the display
// frontends call these at safe points with a pixel on the screen; the monitor replies once
// settled() says so, or "timeout" after 5 s.
struct MouseInput {
    virtual ~MouseInput() = default;
    // Moves the pointer to pixel (x, y): 640 x (rows x character height) in text modes,
    // 320 x 200 in mode 13h.
    virtual void move(int x, int y) = 0;
    // which: 0 left, 1 right, 2 middle (the bit numbers of the driver's button status).
    virtual void button(int which, bool down) = 0;
    // True once the driver has taken every change given so far, and the event routine has run
    // for each change its mask takes. The monitor asks again at every poll of the host, every
    // 250 us of machine time at least, and at every serve; the driver may call
    // Machine::monitor_ready() after the routine returns so the reply goes out at the next
    // polling safe point.
    virtual bool settled() = 0;
    virtual MousePointer pointer() const = 0;
};

} // namespace vpc
