// One picture for the window: what the adapter shows, in its own pixels, with what the window
// needs to draw it (the shape it is shown in, the cursor, the blinking cells) and to map the
// pointer back. Made on the program thread at a safe point, drawn on the window's thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vpc {

class ScreenView;

struct WindowFrame {
    std::vector<uint32_t> px; // 0xRRGGBB, w x h, the cursor left out, blinking text shown
    unsigned w = 0, h = 0;
    unsigned shown_w = 1, shown_h = 1;     // the shape a monitor shows it in (720 x 400, 4:3)
    unsigned mouse_w = 640, mouse_h = 200; // the mouse driver's pixels over the whole picture

    // Text modes: cells of cell_w x cell_h pixels.
    bool text = false;
    unsigned cell_w = 9, cell_h = 16, cols = 0, rows = 0;
    bool cursor = false; // shown (blinking) at (cur_col, cur_row), lines start..end
    unsigned cur_col = 0, cur_row = 0, cur_start = 0, cur_end = 0;
    uint32_t cur_colour = 0; // the foreground of the cursor's cell
    // Cells whose characters blink: in the off phase each shows its background alone.
    struct BlinkCell {
        uint16_t col, row;
        uint32_t bg;
    };
    std::vector<BlinkCell> blinking;

    std::string title;
};

// The window blinks the cursor and blinking characters in one phase that turns every 16 frames
// of its own 60 Hz (267 ms; a 0.53 s cycle). The adapter turns the cursor every 8 of its 70 Hz
// frames and blinking characters every 16; each turn costs the window's thread a wake, and
// one phase for both at this pace costs it under four a second, where the adapter's would
// cost nine. What the program sees of the cursor is the adapter's, unchanged.
constexpr uint64_t kWindowBlinkPhase = 16 * 1'000'000'000ull / 60;
// Whether the cursor and blinking characters show at host time `now` (ns).
inline bool window_blink_on(uint64_t now) {
    return (now / kWindowBlinkPhase) % 2 == 0;
}
// The host time after `now` at which what `f` shows turns phase; kNever when nothing in it
// blinks (graphics, text with the cursor off and no blinking characters).
uint64_t window_next_blink(const WindowFrame& f, uint64_t now);

// The picture the screen view `v` shows now into `f` (its buffers reused), drawn by the one
// renderer of the screen (screen_render.h), 9 dots a text cell.
void render_window_frame(const ScreenView& v, WindowFrame& f);

} // namespace vpc
