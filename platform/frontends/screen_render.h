// The screen drawn from the board's screen view, once for every display: the cells the
// terminal shows and the window and the screendump draw text from, the RGB picture of the
// window and the screendump, the indexed picture the terminal sends as an image. Each reads
// only the view, so the displays cannot disagree about what the adapter shows (the start
// address, the font block, the palette and the pel mask included).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/board/screen_view.h"
#include "platform/frontends/term_pictures.h"

namespace vpc {

// A DAC register as 0xRRGGBB, the card's 6-bit components spread over 8 bits.
uint32_t dac_rgb(const ScreenView& v, unsigned n);

// A text cell as shown: its character and attribute, its colours, whether it blinks.
struct ScreenCell {
    uint8_t ch = ' ', attr = 0;
    uint32_t fg = 0, bg = 0;
    bool blink = false; // attribute bit 7 with blinking on: shown as its background when off
};
struct ScreenCells {
    unsigned cols = 0, rows = 0, char_height = 16;
    std::vector<ScreenCell> cells; // row after row
    const ScreenCell& at(unsigned col, unsigned row) const {
        return cells[static_cast<size_t>(row) * cols + col];
    }
};
// The text cells the view shows (in mode 13h the BIOS's characters, as text_cols x
// text_rows).
void render_cells(const ScreenView& v, ScreenCells& out);
// What render_cells is made of, for a display that looks at the rows that changed alone: the
// 0xRRGGBB of each of the 16 text colours, and the text_cols cells of one row from them.
void text_colours(const ScreenView& v, uint32_t colour[16]);
void render_cell_row(const ScreenView& v, const uint32_t colour[16], unsigned row, ScreenCell* out);

// A picture as 0xRRGGBB, w x h, row after row.
struct ScreenPicture {
    std::vector<uint32_t> px;
    unsigned w = 0, h = 0;
};
// What the adapter shows: mode 13h as the CRT controller scans it out; text from `cells`
// (made by render_cells from the same view) through the font plane, `dots` pixels a cell:
// 8, the frame's own pixels, or 9, as a monitor shows text (the ninth dot of the
// line-drawing characters repeating the eighth while the attribute controller says so). The
// cursor is left to the display.
void render_rgb(const ScreenView& v, const ScreenCells& cells, unsigned dots, ScreenPicture& out);
void render_rgb(const ScreenView& v, unsigned dots, ScreenPicture& out);
// Mode 13h as DAC registers and the palette they show (`pixels_wide` x `pixels_high`).
void render_indexed(const ScreenView& v, IndexedPicture& out);

// The screendump's picture: the adapter's own pixels (8 dots a text cell), 8 bits a
// component, row after row.
void render_screendump(const ScreenView& v, std::vector<uint8_t>& rgb, unsigned& width,
                       unsigned& height);
// The screendump as a PNG file; false with `error` saying why when it cannot be written.
bool write_screendump(const ScreenView& v, const std::string& path, std::string& error);

// The screen at the 4:3 shape a monitor gives it, as people look at it: text at 9 dots a
// cell (720 x 540 for 80 x 25), mode 13h with each pixel two wide (640 x 480); the rows
// spread over the taller picture by the light each covers.
void render_shown(const ScreenView& v, ScreenPicture& out);
// That picture as a PNG file (the displays' screenshots, the monitor's `screenshot`).
bool write_screenshot(const ScreenView& v, const std::string& path, std::string& error);

} // namespace vpc
