// The mouse driver's input side: where pointer motion and button changes enter the machine,
// from the monitor and from the display frontends.
#pragma once

namespace vpc {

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
    // True once the event routine has run for every change given so far (at once when no
    // routine is installed or its mask does not take the change). The monitor asks again at
    // every poll of the host, every 250 us of machine time at least, and at every
    // serve; the driver may call Machine::monitor_ready() after the routine returns so the
    // reply goes out at the next polling safe point.
    virtual bool settled() = 0;
};

} // namespace vpc
