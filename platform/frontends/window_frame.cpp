#include "platform/frontends/window_frame.h"

#include "platform/board/line.h"
#include "platform/board/machine.h"
#include "platform/board/serial_port.h"
#include "platform/board/video.h"
#include "platform/chips/vga.h"

namespace vpc {

namespace {
uint32_t rgb_of(const uint8_t* dac6) {
    // The card's 6-bit DAC values spread over the full 8-bit range.
    return (uint32_t{static_cast<uint8_t>(dac6[0] * 255 / 63)} << 16) |
           (uint32_t{static_cast<uint8_t>(dac6[1] * 255 / 63)} << 8) |
           static_cast<uint8_t>(dac6[2] * 255 / 63);
}

void render_graphics(Video& v, WindowFrame& f) {
    Vga& g = v.chip();
    const uint8_t pel = g.pel_mask();
    f.text = false;
    f.w = 320;
    f.h = 200;
    f.px.resize(static_cast<size_t>(f.w) * f.h);
    uint32_t colour[256];
    for (unsigned i = 0; i < 256; ++i)
        colour[i] = rgb_of(g.dac(i));
    for (unsigned y = 0; y < f.h; ++y)
        for (unsigned x = 0; x < f.w; ++x)
            f.px[y * f.w + x] = colour[v.pixel(x, y) & pel];
    f.shown_w = 320;
    f.shown_h = 240; // 320 x 200 on a 4:3 screen
    f.mouse_w = 320;
    f.mouse_h = 200;
    f.cursor = false;
    f.blinking.clear();
}

void render_text(Video& v, WindowFrame& f) {
    Vga& g = v.chip();
    const uint8_t pel = g.pel_mask();
    const unsigned cols = v.text_cols(), rows = v.text_rows(), ch = v.char_height();
    f.text = true;
    f.cols = cols;
    f.rows = rows;
    f.cell_w = 9;
    f.cell_h = ch;
    f.w = cols * 9;
    f.h = rows * ch;
    f.px.resize(static_cast<size_t>(f.w) * f.h);
    f.blinking.clear();
    uint32_t colour[16];
    for (unsigned i = 0; i < 16; ++i)
        colour[i] = rgb_of(g.dac(g.text_colour(i) & pel));
    const bool blink = g.attr(0x10) & 0x08;
    const bool line_graphics = g.attr(0x10) & 0x04;
    const unsigned cur_col = v.cursor_col(), cur_row = v.cursor_row();
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c) {
            const uint8_t chr = v.cell_char(c, r), at = v.cell_attr(c, r);
            const uint32_t fg = colour[at & 0x0F];
            const uint32_t bg = colour[blink ? (at >> 4) & 7 : at >> 4];
            if (blink && (at & 0x80))
                f.blinking.push_back(
                    WindowFrame::BlinkCell{static_cast<uint16_t>(c), static_cast<uint16_t>(r), bg});
            if (c == cur_col && r == cur_row) f.cur_colour = fg;
            const uint8_t* glyph = g.glyph(chr, at); // the font block the attribute selects
            // The ninth column repeats the eighth for the line-drawing characters.
            const bool ninth = line_graphics && chr >= 0xC0 && chr <= 0xDF;
            for (unsigned j = 0; j < ch; ++j) {
                uint32_t* o = &f.px[(static_cast<size_t>(r) * ch + j) * f.w + c * 9];
                const uint8_t bits = glyph[j];
                for (unsigned i = 0; i < 8; ++i)
                    o[i] = (bits & (0x80 >> i)) ? fg : bg;
                o[8] = ninth && (bits & 1) ? fg : bg;
            }
        }
    // Shown as a monitor shows it: 720 x 400 (a 40-column mode's cells doubled, a 200-line
    // mode's rows doubled).
    f.shown_w = cols <= 40 ? f.w * 2 : f.w;
    f.shown_h = f.h <= 200 ? f.h * 2 : f.h;
    f.mouse_w = 640;
    f.mouse_h = rows * ch;
    f.cur_col = cur_col;
    f.cur_row = cur_row;
    f.cur_start = g.crtc(0x0A) & 0x1F;
    f.cur_end = g.crtc(0x0B) & 0x1F;
    f.cursor =
        !(g.crtc(0x0A) & 0x20) && cur_col < cols && cur_row < rows && f.cur_start <= f.cur_end;
}
} // namespace

void render_window_frame(Video& v, WindowFrame& f) {
    if (v.graphics())
        render_graphics(v, f);
    else
        render_text(v, f);
}

namespace {

// The line the title names: the first attached.
int titled_port(const Machine& m) {
    for (int i = 0; i < 4; ++i)
        if (m.com[i]) return i;
    return -1;
}

} // namespace

int title_carrier(const Machine& m) {
    const int i = titled_port(m);
    return i < 0 ? -1 : m.com[i]->line().last_lines().dcd ? 1 : 0;
}

std::string window_title(const Machine& m, const std::string& program) {
    std::string t = program;
    const int i = titled_port(m);
    if (i < 0) return t;
    t += " \xE2\x80\x94 COM" + std::to_string(i + 1) + " " + m.cfg.com[i];
    t += title_carrier(m) == 1 ? ", carrier on" : ", carrier off";
    return t;
}

} // namespace vpc
