/*
 * Turns host pointer events into mouse interrupts and answers int 33h. move() and button() queue
 * packets and raise the interrupt line; interrupt() takes one packet at a time, updates position,
 * buttons and counts, and calls the program's event routine if its mask asks for the event. The
 * line stays raised while packets wait. int33() reads and changes the same state, and draw() and
 * erase() keep a text cursor on the screen by saving the cell beneath it.
 */
#include "platform/board/mouse_driver.h"

#include <algorithm>

#include "platform/board/machine.h"
#include "platform/board/session_tap.h"
#include "platform/board/video.h"

namespace vpc {

namespace {
// Condition bits of the event routine and its mask.
constexpr uint16_t kMoved = 0x01;
// Pressed and released bits of button `which` (0 left, 1 right, 2 middle).
constexpr uint16_t pressed_bit(int which) {
    return static_cast<uint16_t>(0x02 << (2 * which));
}
constexpr uint16_t released_bit(int which) {
    return static_cast<uint16_t>(0x04 << (2 * which));
}

void int33_handler() {
    auto& m = current();
    m.mouse->int33(m.cpu.regs);
}
void irq_handler() {
    current().mouse->interrupt();
}

// Coordinates travel in 16-bit registers, so FFFFh has to be read as -1.
int16_t signed_word(uint16_t v) {
    return static_cast<int16_t>(v);
}
uint16_t word_of(int v) {
    return static_cast<uint16_t>(v);
}

// The largest multiple of `step` not above `v` (v may be negative).
int step_down(int v, int step) {
    // The remainder takes the sign of `v`: with step 8, 13 gives 8, while -3 leaves -3 and must go
    // down to -8.
    const int r = v % step;
    return r < 0 ? v - r - step : v - r;
}
} // namespace

// reset() reads the video mode and screen size, so the machine's video must exist by now.
MouseDriver::MouseDriver(Machine& m) : m_(m) {
    m_.cpu.vectors[0x33] = int33_handler;
    m_.cpu.vectors[m_.pic.vector_base() + kIrq] = irq_handler;
    Regs r{};
    reset(r);
}

// ---- the host's side ------------------------------------------------------------------------

void MouseDriver::move(int x, int y) {
    if (SessionTap* tap = session_tap()) tap->pointer_move(x, y);
    // A negative `which` marks a packet without a button change. Only such a packet is
    // overwritten; one with a button keeps the position at which the button changed.
    if (!packets_.empty() && packets_.back().which < 0) {
        packets_.back().px = x; // the movement still queued is overtaken
        packets_.back().py = y;
    } else {
        if (packets_.size() >= kMaxPackets) return;
        packets_.push_back(Packet{true, x, y});
    }
    update_line();
}

void MouseDriver::button(int which, bool down) {
    if (SessionTap* tap = session_tap()) tap->pointer_button(which, down);
    if (which < 0 || which > 2) return;
    const unsigned bit = 1u << which;
    if (((host_buttons_ & bit) != 0) == down) return; // no change
    // A button change joins a movement waiting at the end of the queue, so one interrupt reports
    // both; otherwise it needs a packet of its own.
    if (packets_.empty() || packets_.back().which >= 0) {
        // Leaves before host_buttons_ is toggled, so when a press is dropped its release counts as
        // no change and is dropped too.
        if (packets_.size() >= kMaxPackets) return;
        packets_.push_back(Packet{});
    }
    packets_.back().which = which;
    packets_.back().down = down;
    host_buttons_ ^= bit;
    update_line();
}

bool MouseDriver::settled() {
    // A packet leaves the queue before the event routine runs, so an empty queue alone does not
    // mean its effects are complete.
    return packets_.empty() && !in_routine_;
}

MousePointer MouseDriver::pointer() const {
    return MousePointer{x_, y_, buttons_, counter_ == 0};
}

void MouseDriver::update_line() {
    m_.irqs.drive(kIrqSource, kIrq, !packets_.empty());
}

// ---- the interrupt -------------------------------------------------------------------------

void MouseDriver::interrupt() {
    uint16_t events = 0;
    if (!packets_.empty()) {
        const Packet p = packets_.front();
        packets_.pop_front();
        if (p.moved) {
            const int old_x = x_, old_y = y_;
            // A 320-pixel screen still spans the driver's 640 units.
            place(m_.video->graphics() ? p.px * 2 : p.px, p.py);
            // Compared after place(), so a movement lost to the range or the step is not reported:
            // with step 8, going from 320 to 323 leaves 320.
            if (x_ != old_x || y_ != old_y) events |= kMoved;
        }
        if (p.which >= 0) {
            const unsigned bit = 1u << p.which;
            // The position has already been updated from this packet, so the log records where the
            // button changed.
            ButtonLog& log = p.down ? presses_[p.which] : releases_[p.which];
            buttons_ = p.down ? buttons_ | bit : buttons_ & ~bit;
            events |= p.down ? pressed_bit(p.which) : released_bit(p.which);
            ++log.count;
            log.x = static_cast<int16_t>(x_);
            log.y = static_cast<int16_t>(y_);
        }
        if (events & kMoved) redraw();
        if (routine_ && (events & mask_)) {
            in_routine_ = true;
            struct Running {
                bool& flag;
                ~Running() { flag = false; }
            } running{in_routine_};
            routine_(static_cast<uint16_t>(events & mask_), static_cast<uint16_t>(buttons_),
                     word_of(x_), word_of(y_));
        }
    }
    // Sent after the routine, so that the PIC holds back the next mouse interrupt while the
    // routine runs.
    m_.ports.write(0x20, 0x20); // end of interrupt
    update_line();
    // A monitor request waiting for this change can be answered at the next polling point.
    if (packets_.empty()) m_.monitor_ready();
}

// ---- interrupt 33h -------------------------------------------------------------------------

void MouseDriver::int33(Regs& r) {
    switch (r.ax) {
    case 0x0000: // reset and status
    case 0x0021: // software reset
        reset(r);
        break;
    case 0x0001: // show the cursor
        // The cursor is visible only at 0, and the counter never rises above it. Each hide needs
        // its own show: after two hides from 0, the first show reaches -1 and only the second
        // draws.
        if (counter_ < 0 && ++counter_ == 0) draw();
        break;
    case 0x0002: // hide the cursor
        if (counter_ == 0) erase();
        if (counter_ > -32768) --counter_;
        break;
    case 0x0003: // position and buttons
        r.bx = static_cast<uint16_t>(buttons_);
        r.cx = word_of(x_);
        r.dx = word_of(y_);
        break;
    case 0x0004: // set position
        // place() applies the range and step here too, so the program may read back another
        // position than it set.
        place(signed_word(r.cx), signed_word(r.dx));
        redraw();
        break;
    case 0x0005:   // button press data
    case 0x0006: { // button release data
        ButtonLog none{};
        // A button number above 2 gets the empty local log, so the arrays are not indexed past
        // their end.
        ButtonLog& log = r.bx > 2 ? none : (r.ax == 5 ? presses_ : releases_)[r.bx];
        r.ax = static_cast<uint16_t>(buttons_);
        r.bx = log.count;
        r.cx = word_of(log.x);
        r.dx = word_of(log.y);
        // Reading clears the count but not the position, so the next call reports only what
        // happened since.
        log.count = 0;
        break;
    }
    case 0x0007:   // horizontal range
    case 0x0008: { // vertical range
        // The limits may come in either order: 400 and 100 give the range 100 to 400. place() then
        // pulls the pointer inside.
        const int a = signed_word(r.cx), b = signed_word(r.dx);
        (r.ax == 7 ? min_x_ : min_y_) = std::min(a, b);
        (r.ax == 7 ? max_x_ : max_y_) = std::max(a, b);
        place(x_, y_);
        redraw();
        break;
    }
    case 0x000A: // text cursor: BX 0 is the software cursor, which this driver draws
        if (r.bx == 0) {
            screen_mask_ = r.cx;
            cursor_mask_ = r.dx;
            redraw();
        }
        break;
    case 0x000C: // the event routine and its mask
        mask_ = r.cx;
        routine_ = r.routine;
        break;
    case 0x0014: { // exchange the event routine
        // The old pair is kept aside first, because the same registers bring the new mask and
        // routine and carry the old ones back.
        const uint16_t mask = mask_;
        const EventRoutine routine = routine_;
        mask_ = r.cx;
        routine_ = r.routine;
        r.cx = mask;
        r.routine = routine;
        break;
    }
    default: // functions this driver does not have leave the registers alone
        break;
    }
}

void MouseDriver::reset(Regs& r) {
    erase();
    counter_ = -1;
    mask_ = 0;
    routine_ = nullptr;
    for (auto& l : presses_)
        l = ButtonLog{};
    for (auto& l : releases_)
        l = ButtonLog{};
    screen_mask_ = 0x77FF;
    cursor_mask_ = 0x7700;
    const uint8_t mode = m_.bda.video_mode();
    // Text modes move by whole 8-unit cells. The 320-pixel modes step by 2 because their width is
    // spread over 640 units.
    if (mode <= 3 || mode == 7) {
        step_x_ = step_y_ = 8;
    } else if (mode == 4 || mode == 5 || mode == 0x0D || mode == 0x13) {
        step_x_ = 2;
        step_y_ = 1;
    } else {
        step_x_ = step_y_ = 1;
    }
    const Video& v = *m_.video;
    const int height = v.graphics() ? 200 : static_cast<int>(v.text_rows() * v.char_height());
    min_x_ = 0;
    max_x_ = 639;
    min_y_ = 0;
    max_y_ = height - 1;
    // With 25 rows of 16 lines the height is 400, and the pointer starts at 320, 200.
    place(320, height / 2);
    r.ax = 0xFFFF;
    r.bx = kButtons;
}

void MouseDriver::place(int x, int y) {
    const auto fit = [](int v, int lo, int hi, int step) {
        // Stepping down can fall below a lower limit that is no multiple of the step: with limit
        // 100 and step 8, 101 becomes 96, and the limit 100 is returned.
        v = step_down(std::clamp(v, lo, hi), step);
        return v < lo ? lo : v;
    };
    x_ = fit(x, min_x_, max_x_, step_x_);
    y_ = fit(y, min_y_, max_y_, step_y_);
}

// ---- the driver's own cursor -----------------------------------------------------------------

void MouseDriver::redraw() {
    if (counter_ != 0) return;
    // Must precede draw(), which would otherwise save the cursor's own cell as the program's text.
    erase();
    draw();
}

void MouseDriver::draw() {
    const Video& v = *m_.video;
    if (v.graphics()) return;
    const unsigned cols = v.text_cols(), rows = v.text_rows();
    const unsigned col = std::min(static_cast<unsigned>(std::max(x_, 0)) / 8, cols - 1);
    const unsigned row =
        std::min(static_cast<unsigned>(std::max(y_, 0)) / std::max(v.char_height(), 1u), rows - 1);
    const uint16_t seg = v.mode() == 7 ? 0xB000 : 0xB800;
    // A cell takes two bytes, character and attribute. In 80 columns with 16-line characters, 320,
    // 200 is column 40 of row 12, at (12 * 80 + 40) * 2 = 2000 bytes into the page.
    const uint16_t off =
        static_cast<uint16_t>(m_.bda.word(Bda::kPageOffset) + (row * cols + col) * 2);
    drawn_.addr = linear(seg, off);
    drawn_.mode = v.mode();
    drawn_.saved = m_.mem.read16(drawn_.addr);
    // With the masks set by reset(), 0741h becomes 7041h: the character stays and the attribute's
    // colours are swapped.
    drawn_.shown = static_cast<uint16_t>((drawn_.saved & screen_mask_) ^ cursor_mask_);
    m_.mem.write16(drawn_.addr, drawn_.shown);
    drawn_.on = true;
}

void MouseDriver::erase() {
    if (!drawn_.on) return;
    // Cleared even when the cell is not put back, so a later erase() cannot write an outdated
    // cell.
    drawn_.on = false;
    // What the program wrote over the cursor since, or a new mode's screen, stays.
    if (m_.video->mode() == drawn_.mode && m_.mem.read16(drawn_.addr) == drawn_.shown)
        m_.mem.write16(drawn_.addr, drawn_.saved);
}

} // namespace vpc
