/*
 * Fills a WindowFrame from the screen view along a graphics or a text path, and works out when a
 * blinking frame next changes. Both paths lend the frame's pixel vector to the renderer by swap
 * and take it back. As the frame is reused, each path must overwrite the text flag, cursor state
 * and blink list the other left.
 */
#include "platform/frontends/window_frame.h"

#include "platform/board/clock.h"
#include "platform/frontends/screen_render.h"

namespace vpc {

namespace {
void render_graphics(const ScreenView& v, WindowFrame& f) {
    ScreenPicture p;
    p.px.swap(f.px); // the frame's buffer, reused
    render_rgb(v, 9, p);
    f.text = false;
    f.px.swap(p.px);
    f.w = p.w;
    f.h = p.h;
    f.shown_w = 320;
    f.shown_h = 240; // 320 x 200 on a 4:3 screen
    f.mouse_w = 320;
    f.mouse_h = 200;
    f.cursor = false;
    f.blinking.clear();
}

void render_text(const ScreenView& v, WindowFrame& f) {
    ScreenCells cells;
    render_cells(v, cells);
    ScreenPicture p;
    p.px.swap(f.px); // the frame's buffer, reused
    render_rgb(v, cells, 9, p);
    const unsigned cols = cells.cols, rows = cells.rows, ch = cells.char_height;
    f.text = true;
    f.cols = cols;
    f.rows = rows;
    f.cell_w = 9;
    f.cell_h = ch;
    f.px.swap(p.px);
    f.w = p.w;
    f.h = p.h;
    f.blinking.clear();
    const unsigned cur_col = v.cursor_col(), cur_row = v.cursor_row();
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c) {
            const ScreenCell& cell = cells.at(c, r);
            if (cell.blink)
                f.blinking.push_back(WindowFrame::BlinkCell{static_cast<uint16_t>(c),
                                                            static_cast<uint16_t>(r), cell.bg});
            // With the cursor outside the grid no cell matches and the old colour stays, which is
            // harmless as the cursor is then off.
            if (c == cur_col && r == cur_row) f.cur_colour = cell.fg;
        }
    // Shown as a monitor shows it: 720 x 400 (a 40-column mode's cells doubled, a 200-line
    // mode's rows doubled).
    f.shown_w = cols <= 40 ? f.w * 2 : f.w;
    f.shown_h = f.h <= 200 ? f.h * 2 : f.h;
    // Stays 640 though 80 columns of 9 dots make 720, so pointer positions need scaling.
    f.mouse_w = 640;
    f.mouse_h = rows * ch;
    f.cur_col = cur_col;
    f.cur_row = cur_row;
    f.cur_start = v.cursor_start();
    f.cur_end = v.cursor_end();
    // A start line below the end line also hides the cursor.
    f.cursor = v.cursor_enabled() && cur_col < cols && cur_row < rows && f.cur_start <= f.cur_end;
}
} // namespace

uint64_t window_next_blink(const WindowFrame& f, uint64_t now) {
    if (!f.text || (!f.cursor && f.blinking.empty())) return kNever;
    // Strictly after `now`, even on a boundary: 300,000,000 / 266,666,666 gives 1, so the next
    // turn is at 533,333,332.
    return (now / kWindowBlinkPhase + 1) * kWindowBlinkPhase;
}

void render_window_frame(const ScreenView& v, WindowFrame& f) {
    if (v.shows_graphics())
        render_graphics(v, f);
    else
        render_text(v, f);
}

} // namespace vpc
