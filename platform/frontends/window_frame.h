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

// The picture the screen view `v` shows now into `f` (its buffers reused), drawn by the one
// renderer of the screen (screen_render.h), 9 dots a text cell.
void render_window_frame(const ScreenView& v, WindowFrame& f);

} // namespace vpc
