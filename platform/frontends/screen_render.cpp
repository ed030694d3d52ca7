/*
 * Turns a view of the screen into cells or RGB pictures and writes them as PNG files. In text
 * modes render_cells() settles each cell's character and colours and render_rgb() draws the
 * glyphs; in graphics modes render_indexed() supplies pixels and palette instead. The dump and the
 * screenshot share that picture: the dump keeps it dot for dot with 8-dot cells, while
 * render_shown() takes 9-dot cells and rescales to 4:3. Colours are packed as 0xRRGGBB until the
 * last step splits them into bytes.
 */
#include "platform/frontends/screen_render.h"

#include "platform/frontends/png_file.h"

#include <algorithm>

namespace vpc {

namespace {
inline uint32_t dac8(uint8_t v6) {
    // Widens 6 bits to 8 by repeating the top two bits at the bottom, so the full range is
    // reached: 3Fh gives FFh, 20h gives 82h and 0 stays 0.
    return static_cast<uint32_t>(((v6 & 0x3F) << 2) | ((v6 & 0x3F) >> 4));
}
} // namespace

uint32_t dac_rgb(const ScreenView& v, unsigned n) {
    uint8_t e[3];
    v.dac(n & 0xFF, e);
    return (dac8(e[0]) << 16) | (dac8(e[1]) << 8) | dac8(e[2]);
}

void text_colours(const ScreenView& v, uint32_t colour[16]) {
    for (unsigned i = 0; i < 16; ++i)
        colour[i] = dac_rgb(v, v.text_colour(i));
}

void render_cell_row(const ScreenView& v, const uint32_t colour[16], unsigned row,
                     ScreenCell* out) {
    // `out` must have room for text_cols() cells, and `colour` must come from text_colours().
    const bool blink = v.blink_enabled();
    const unsigned cols = v.text_cols();
    for (unsigned c = 0; c < cols; ++c) {
        ScreenCell& cell = out[c];
        cell.ch = v.cell_char(c, row);
        cell.attr = v.cell_attr(c, row);
        cell.fg = colour[cell.attr & 0x0F];
        // With blinking on, bit 7 of the attribute means blink and only three bits are left for
        // the background. Attribute 9Fh is then background 1, blinking; with blinking off it is
        // background 9.
        cell.bg = colour[blink ? (cell.attr >> 4) & 7 : cell.attr >> 4];
        cell.blink = blink && (cell.attr & 0x80);
    }
}

void render_cells(const ScreenView& v, ScreenCells& out) {
    out.cols = v.text_cols();
    out.rows = v.text_rows();
    out.char_height = v.char_height();
    out.cells.resize(static_cast<size_t>(out.cols) * out.rows);
    uint32_t colour[16];
    text_colours(v, colour);
    for (unsigned r = 0; r < out.rows; ++r)
        render_cell_row(v, colour, r, &out.cells[static_cast<size_t>(r) * out.cols]);
}

void render_indexed(const ScreenView& v, IndexedPicture& out) {
    out.w = v.pixels_wide();
    out.h = v.pixels_high();
    out.index.resize(static_cast<size_t>(out.w) * out.h);
    for (unsigned y = 0; y < out.h; ++y)
        for (unsigned x = 0; x < out.w; ++x)
            out.index[static_cast<size_t>(y) * out.w + x] = v.shown_pixel(x, y);
    for (unsigned i = 0; i < 256; ++i)
        out.palette[i] = dac_rgb(v, i);
}

void render_rgb(const ScreenView& v, const ScreenCells& cells, unsigned dots, ScreenPicture& out) {
    // In graphics modes `cells` and `dots` are not used, which is why the overload below may pass
    // empty cells.
    if (v.shows_graphics()) {
        IndexedPicture p;
        render_indexed(v, p);
        out.w = p.w;
        out.h = p.h;
        out.px.resize(p.index.size());
        for (size_t i = 0; i < p.index.size(); ++i)
            out.px[i] = p.palette[p.index[i]];
        return;
    }
    const unsigned ch = cells.char_height;
    out.w = cells.cols * dots;
    out.h = cells.rows * ch;
    out.px.resize(static_cast<size_t>(out.w) * out.h);
    // `dots` must be at least 8, as the eight glyph bits are always written. A ninth column exists
    // only above that.
    const bool line_graphics = dots > 8 && v.line_graphics();
    for (unsigned r = 0; r < cells.rows; ++r)
        for (unsigned c = 0; c < cells.cols; ++c) {
            const ScreenCell& cell = cells.at(c, r);
            const uint8_t* glyph = v.glyph(cell.ch, cell.attr);
            // Characters C0h to DFh repeat their last dot in the ninth column, so that horizontal
            // box lines join from cell to cell. Other characters get the background there.
            const bool ninth = line_graphics && cell.ch >= 0xC0 && cell.ch <= 0xDF;
            for (unsigned j = 0; j < ch; ++j) {
                uint32_t* o = &out.px[(static_cast<size_t>(r) * ch + j) * out.w + c * dots];
                const uint8_t bits = glyph[j];
                for (unsigned i = 0; i < 8; ++i)
                    o[i] = (bits & (0x80 >> i)) ? cell.fg : cell.bg;
                for (unsigned i = 8; i < dots; ++i)
                    o[i] = ninth && (bits & 1) ? cell.fg : cell.bg;
            }
        }
}

void render_rgb(const ScreenView& v, unsigned dots, ScreenPicture& out) {
    ScreenCells cells;
    if (!v.shows_graphics()) render_cells(v, cells);
    render_rgb(v, cells, dots, out);
}

void render_screendump(const ScreenView& v, std::vector<uint8_t>& rgb, unsigned& width,
                       unsigned& height) {
    ScreenPicture p;
    render_rgb(v, 8, p);
    width = p.w;
    height = p.h;
    rgb.resize(p.px.size() * 3);
    for (size_t i = 0; i < p.px.size(); ++i) {
        rgb[i * 3] = static_cast<uint8_t>(p.px[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(p.px[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(p.px[i]);
    }
}

bool write_screendump(const ScreenView& v, const std::string& path, std::string& error) {
    std::vector<uint8_t> rgb;
    unsigned w = 0, h = 0;
    render_screendump(v, rgb, w, h);
    return write_png(path, rgb.data(), w, h, error);
}

void render_shown(const ScreenView& v, ScreenPicture& out) {
    ScreenPicture src;
    render_rgb(v, 9, src);
    // Emptied first, so that a source without pixels leaves a 0 x 0 picture and no old contents.
    out.w = out.h = 0;
    out.px.clear();
    if (src.w == 0 || src.h == 0) return;
    // Whole columns: a narrow picture (mode 13h) doubled, as the CRT controller doubles it.
    const unsigned kx = src.w < 640 ? 2 : 1;
    out.w = src.w * kx;
    // Text of 720 x 400 becomes 720 x 540, and 320 x 200 becomes 640 x 480.
    out.h = out.w * 3 / 4;
    out.px.resize(static_cast<size_t>(out.w) * out.h);
    // Output row y covers source rows [y * h / H, (y + 1) * h / H): each source row weighs
    // with the part of it the output row covers, in 1/H steps of a source row.
    const uint64_t big_h = out.h, h = src.h;
    std::vector<uint64_t> acc(static_cast<size_t>(src.w) * 3);
    for (unsigned y = 0; y < out.h; ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        // With h = 400 and H = 540, output row 1 covers 400 to 800. Source row 0 ends at 540 and
        // weighs 140, source row 1 weighs 260. Whole numbers keep the shares exact.
        const uint64_t from = y * h, to = (y + 1) * h; // in 1/H of a source row
        for (uint64_t sy = from / big_h; sy * big_h < to && sy < h; ++sy) {
            const uint64_t lo = std::max(from, sy * big_h), hi = std::min(to, (sy + 1) * big_h);
            const uint64_t weight = hi - lo;
            const uint32_t* row = &src.px[sy * src.w];
            for (unsigned x = 0; x < src.w; ++x) {
                acc[x * 3] += weight * ((row[x] >> 16) & 0xFF);
                acc[x * 3 + 1] += weight * ((row[x] >> 8) & 0xFF);
                acc[x * 3 + 2] += weight * (row[x] & 0xFF);
            }
        }
        uint32_t* o = &out.px[static_cast<size_t>(y) * out.w];
        for (unsigned x = 0; x < src.w; ++x) {
            // The weights of one output row add up to h, so dividing by h gives the average; h / 2
            // is added to round to nearest.
            const uint32_t c = static_cast<uint32_t>((acc[x * 3] + h / 2) / h) << 16 |
                               static_cast<uint32_t>((acc[x * 3 + 1] + h / 2) / h) << 8 |
                               static_cast<uint32_t>((acc[x * 3 + 2] + h / 2) / h);
            for (unsigned k = 0; k < kx; ++k)
                o[x * kx + k] = c;
        }
    }
}

bool write_screenshot(const ScreenView& v, const std::string& path, std::string& error) {
    ScreenPicture p;
    render_shown(v, p);
    std::vector<uint8_t> rgb(p.px.size() * 3);
    for (size_t i = 0; i < p.px.size(); ++i) {
        rgb[i * 3] = static_cast<uint8_t>(p.px[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(p.px[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(p.px[i]);
    }
    return write_png(path, rgb.data(), p.w, p.h, error);
}

} // namespace vpc
