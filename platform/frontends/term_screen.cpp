#include "platform/frontends/term_screen.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/board/video.h"
#include "platform/frontends/screen_render.h"

namespace vpc {

namespace {
// The block elements of quarter cells, by the quarters they fill: bit 0 top left, bit 1 top
// right, bit 2 bottom left, bit 3 bottom right.
constexpr char32_t kQuadrants[16] = {
    U' ',      U'\u2598', U'\u259D', U'\u2580', U'\u2596', U'\u258C', U'\u259E', U'\u259B',
    U'\u2597', U'\u259A', U'\u2590', U'\u259C', U'\u2584', U'\u2599', U'\u259F', U'\u2588'};

} // namespace

const char* term_graphics_name(TermGraphics g) {
    switch (g) {
    case TermGraphics::Sixel:
        return "sixel";
    case TermGraphics::Kitty:
        return "kitty";
    case TermGraphics::Blocks:
        break;
    }
    return "blocks";
}

void TermScreen::resize(unsigned cols, unsigned rows, unsigned cell_w, unsigned cell_h) {
    cols_ = std::max(cols, 1u);
    rows_ = std::max(rows, 1u);
    if (cell_w && cell_h) {
        cell_w_ = cell_w;
        cell_h_ = cell_h;
    }
    full_ = true;
}

void TermScreen::set_graphics(TermGraphics g) {
    if (g == graphics_) return;
    graphics_ = g;
    full_ = true;
}

bool TermScreen::pc_pixel(int col, int row, unsigned char_height, int& x, int& y) const {
    const int c = col - x0_, r = row - y0_;
    const int w = static_cast<int>(w_), h = static_cast<int>(h_);
    if (c < 0 || r < 0 || c >= w || r >= h) return false;
    if (image_) {
        // The middle of the cell, in the picture's pixels.
        x = std::min(319, static_cast<int>((static_cast<unsigned>(c) * cell_w_ + cell_w_ / 2) *
                                           320 / image_w_));
        y = std::min(199, static_cast<int>((static_cast<unsigned>(r) * cell_h_ + cell_h_ / 2) *
                                           200 / image_h_));
    } else if (gfx_) {
        x = (2 * c + 1) * 320 / (2 * w);
        y = (2 * r + 1) * 200 / (2 * h);
    } else {
        x = c * (640 / w);
        y = r * static_cast<int>(char_height);
    }
    return true;
}

bool TermScreen::build_image(const ScreenView& v) {
    if (graphics_ == TermGraphics::Blocks || !cell_size_known()) return false;
    // The largest whole scale that fits above the bottom row (an image that reached it
    // would scroll the screen): 320 x 240 pixels at a time, so that the picture has the
    // 4:3 shape of the screen it was made for, or 320 x 200 with square pixels.
    const unsigned avail_w = cols_ * cell_w_, avail_h = (rows_ > 1 ? rows_ - 1 : 0) * cell_h_;
    const unsigned tall = square_pixels_ ? 200 : 240;
    const unsigned k = std::min(avail_w / 320, avail_h / tall);
    if (k == 0) return false;
    image_w_ = 320 * k;
    image_h_ = tall * k;
    render_indexed(v, picture_);
    w_ = (image_w_ + cell_w_ - 1) / cell_w_;
    h_ = (image_h_ + cell_h_ - 1) / cell_h_;
    x0_ = static_cast<int>((cols_ - w_) / 2);
    y0_ = static_cast<int>((rows_ - 1 - h_) / 2);
    // The cells under the image are blank.
    for (unsigned r = 0; r < h_; ++r)
        for (unsigned c = 0; c < w_; ++c)
            put(c, r, TermCell{U' ', 0, 0, false});
    return true;
}

bool TermScreen::append_image(std::string& out) {
    const bool same = sent_valid_ && sent_x_ == x0_ && sent_y_ == y0_ && sent_w_ == image_w_ &&
                      sent_.index == picture_.index &&
                      std::equal(std::begin(sent_.palette), std::end(sent_.palette),
                                 std::begin(picture_.palette));
    if (same) return false;
    out += "\x1b[" + std::to_string(y0_ + 1) + ";" + std::to_string(x0_ + 1) + "H";
    if (graphics_ == TermGraphics::Kitty) {
        append_kitty(out, picture_, image_w_, image_h_, 1);
        kitty_shown_ = true;
    } else {
        append_sixel(out, picture_, image_w_, image_h_);
    }
    sent_.index = picture_.index;
    std::copy(std::begin(picture_.palette), std::end(picture_.palette), std::begin(sent_.palette));
    sent_valid_ = true;
    sent_x_ = x0_;
    sent_y_ = y0_;
    sent_w_ = image_w_;
    return true;
}

void TermScreen::put(unsigned col, unsigned row, const TermCell& c) {
    const int x = x0_ + static_cast<int>(col), y = y0_ + static_cast<int>(row);
    if (x < 0 || y < 0 || x >= static_cast<int>(cols_) || y >= static_cast<int>(rows_)) return;
    next_[static_cast<size_t>(y) * cols_ + static_cast<size_t>(x)] = c;
}

char32_t TermScreen::glyph_char(const ScreenView& v, uint8_t c, uint8_t attr, unsigned height) {
    const uint8_t* shown = v.glyph(c, attr);
    if (!rom_ || height > 16 || (height != 8 && height != 14 && height != 16))
        return cp437_to_unicode(c);
    if (std::memcmp(shown, rom_->glyph(height, c), height) == 0) return cp437_to_unicode(c);
    // A glyph the program redefined shows as the ROM character that looks most like it,
    // never as the character whose code it borrowed.
    GlyphGuess& g = guess_[c];
    if (g.height == height && std::memcmp(g.bits, shown, height) == 0) return g.ch;
    auto distance = [&](auto line) {
        unsigned d = 0;
        for (unsigned j = 0; j < height; ++j)
            d += static_cast<unsigned>(std::popcount(static_cast<unsigned>(line(j) ^ shown[j])));
        return d;
    };
    char32_t best = U' ';
    unsigned best_d = ~0u;
    for (unsigned k = 0; k < 256; ++k) {
        const uint8_t* rom = rom_->glyph(height, static_cast<uint8_t>(k));
        const unsigned d = distance([&](unsigned j) { return rom[j]; });
        if (d < best_d) best_d = d, best = cp437_to_unicode(static_cast<uint8_t>(k));
    }
    // A glyph that differs from every character in more than an eighth of its pixels (a
    // character with the mouse arrow drawn over it, a shape of the program's own) shows as
    // the block of quarter cells nearest to it, so that where the shape lies stays visible.
    if (best_d * 8 > height * 8) {
        unsigned quarters = 0;
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned mask = (q & 1) ? 0x0F : 0xF0;
            unsigned lit = 0;
            for (unsigned j = (q & 2) ? height / 2 : 0; j < ((q & 2) ? height : height / 2); ++j)
                lit += static_cast<unsigned>(std::popcount(shown[j] & mask));
            if (lit * 2 > 4 * (height / 2)) quarters |= 1u << q;
        }
        best = kQuadrants[quarters];
    }
    std::memcpy(g.bits, shown, height);
    g.height = height;
    g.ch = best;
    return g.ch;
}

void TermScreen::build_text(const ScreenView& v, std::vector<uint8_t>* rows) {
    w_ = v.text_cols();
    h_ = v.text_rows();
    const unsigned height = v.char_height();
    const bool fits = cols_ >= w_ && rows_ >= h_;
    x0_ = fits ? static_cast<int>((cols_ - w_) / 2) : 0;
    y0_ = fits ? static_cast<int>((rows_ - h_) / 2) : 0;
    uint32_t colour[16];
    text_colours(v, colour);
    row_cells_.resize(w_);
    // The rows to look at; with every one of them, the fonts may have changed too.
    bool every = true;
    look_pc_.assign(h_, 1);
    if (rows)
        for (unsigned r = 0; r < h_; ++r)
            every &= (look_pc_[r] = v.row_generation(r) > drawn_generation_) != 0;
    if (every) std::fill(std::begin(seen_), std::end(seen_), kUnseen);
    for (unsigned r = 0; r < h_; ++r) {
        if (!look_pc_[r]) continue;
        const int y = y0_ + static_cast<int>(r);
        if (rows && y >= 0 && y < static_cast<int>(rows_)) (*rows)[static_cast<size_t>(y)] = 1;
        render_cell_row(v, colour, r, row_cells_.data());
        for (unsigned c = 0; c < w_; ++c) {
            const ScreenCell& shown = row_cells_[c];
            TermCell cell;
            char32_t& seen = seen_[shown.ch | (shown.attr & 0x08) << 5];
            if (seen == kUnseen) seen = glyph_char(v, shown.ch, shown.attr, height);
            cell.ch = seen;
            cell.fg = shown.fg;
            cell.bg = shown.bg;
            cell.blink = shown.blink;
            put(c, r, cell);
        }
    }
}

void TermScreen::build_graphics(const ScreenView& v) {
    ScreenPicture picture;
    render_rgb(v, 8, picture);
    const unsigned sw = picture.w, sh = picture.h;
    if (sw == 0 || sh == 0) return;
    // Half-block cells are about square pixels; the picture keeps its 4:3 shape.
    unsigned gw = std::min(cols_, rows_ * 2 * 4 / 3);
    unsigned gh = (gw * 3 / 4) & ~1u;
    if (gh < 2) gw = gh = 2;
    w_ = gw;
    h_ = gh / 2;
    x0_ = static_cast<int>((cols_ - std::min(cols_, w_)) / 2);
    y0_ = static_cast<int>((rows_ - std::min(rows_, h_)) / 2);
    auto sample = [&](unsigned gx, unsigned gy) {
        const unsigned xa = gx * sw / gw, xb = std::max(xa + 1, (gx + 1) * sw / gw);
        const unsigned ya = gy * sh / gh, yb = std::max(ya + 1, (gy + 1) * sh / gh);
        unsigned sum[3] = {0, 0, 0}, n = 0;
        for (unsigned y = ya; y < yb && y < sh; ++y)
            for (unsigned x = xa; x < xb && x < sw; ++x) {
                const uint32_t p = picture.px[static_cast<size_t>(y) * sw + x];
                sum[0] += (p >> 16) & 0xFF, sum[1] += (p >> 8) & 0xFF, sum[2] += p & 0xFF, ++n;
            }
        if (n == 0) return 0u;
        return ((sum[0] / n) << 16) | ((sum[1] / n) << 8) | (sum[2] / n);
    };
    for (unsigned r = 0; r < h_; ++r)
        for (unsigned c = 0; c < w_; ++c) {
            TermCell cell;
            cell.ch = U'\u2580'; // upper half block: top pixel in front, bottom behind
            // Where the terminal has a palette, each pixel gets one of the two palette colours
            // that mix to its own, by where it lies in a dither tile.
            cell.fg = dither_.shown(sample(c, 2 * r), c, 2 * r);
            cell.bg = dither_.shown(sample(c, 2 * r + 1), c, 2 * r + 1);
            put(c, r, cell);
        }
}

void TermScreen::emit_row(unsigned y, std::string& out, bool& any) {
    for (unsigned x = 0; x < cols_; ++x) {
        const size_t i = static_cast<size_t>(y) * cols_ + x;
        const TermCell& c = next_[i];
        if (c == last_[i]) continue;
        if (!any) first_at_cursor_ = at_y_ == static_cast<int>(y) && at_x_ == static_cast<int>(x);
        any = true;
        if (at_y_ != static_cast<int>(y) || at_x_ != static_cast<int>(x)) {
            out += "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
            moved_ = true;
        }
        if (!sgr_known_ || sgr_.fg != c.fg || sgr_.bg != c.bg || sgr_.blink != c.blink) {
            out += "\x1b[0";
            if (c.blink) out += ";5";
            append_sgr_colour(out, true, c.fg, mode_);
            append_sgr_colour(out, false, c.bg, mode_);
            out += 'm';
            sgr_ = c;
            sgr_known_ = true;
        }
        append_utf8(out, c.ch);
        at_x_ = static_cast<int>(x) + 1;
        at_y_ = static_cast<int>(y);
        last_[i] = c;
    }
}

void TermScreen::draw(const ScreenView& v, const std::string& notice, std::string& out) {
    const size_t size = static_cast<size_t>(cols_) * rows_;
    const bool text = !v.shows_graphics();
    // A text frame of the same shape as the last, with the same notice, looks only at the
    // rows that changed since; every other frame is built whole.
    const bool rows_only = text && text_drawn_ && !full_ && last_.size() == size &&
                           next_.size() == size && v.text_cols() == w_ && v.text_rows() == h_ &&
                           notice == drawn_notice_;
    look_.assign(rows_, rows_only ? 0 : 1);
    if (rows_only) {
        build_text(v, &look_);
    } else {
        next_.assign(size, TermCell{U' ', 0xAAAAAA, 0, false});
        gfx_ = !text;
        const bool had_image = image_;
        image_ = gfx_ && build_image(v);
        if (had_image && !image_) {
            // Text over an image does not always remove it: clear the screen, and the image.
            full_ = true;
            if (kitty_shown_) append_kitty_delete(out, 1);
            kitty_shown_ = false;
        }
        if (gfx_ && !image_)
            build_graphics(v);
        else if (!gfx_)
            build_text(v, nullptr);
    }
    std::string bottom = notice;
    if (bottom.empty() && !gfx_ && (cols_ < w_ || rows_ < h_))
        bottom = "terminal " + std::to_string(cols_) + "x" + std::to_string(rows_) +
                 ", the PC needs " + std::to_string(w_) + "x" + std::to_string(h_) + ": enlarge it";
    if (!bottom.empty()) {
        const size_t base = static_cast<size_t>(rows_ - 1) * cols_;
        for (unsigned c = 0; c < cols_; ++c)
            next_[base + c] = TermCell{c < bottom.size() ? static_cast<char32_t>(bottom[c]) : U' ',
                                       0x000000, 0xAAAAAA, false};
    }
    text_drawn_ = text;
    drawn_generation_ = v.generation();
    drawn_notice_ = notice;

    if (full_ || last_.size() != next_.size()) {
        out += "\x1b[0m\x1b[2J";
        last_.assign(next_.size(), TermCell{0, 1, 1, true}); // matches no real cell
        full_ = false;
        sent_valid_ = false;
        at_x_ = at_y_ = -1;
        sgr_known_ = false;
    }
    // The cells go in one string, so that the cursor is hidden only while they are written
    // where it is not: a change that starts at the cursor and runs on from it is written as
    // typing is, the cursor moving on by itself.
    std::string cells;
    bool any = false;
    moved_ = false;
    for (unsigned y = 0; y < rows_; ++y)
        if (look_[y]) emit_row(y, cells, any);
    bool shown = cursor_ != -1; // as far as this frame knows (-2: it does not)
    if (any && (moved_ || !first_at_cursor_ || cursor_ == -2) && shown) {
        out += "\x1b[?25l";
        shown = false;
    }
    out += cells;
    if (image_) {
        std::string image;
        if (append_image(image)) {
            out += any ? "\x1b[0m" : "";
            if (shown) out += "\x1b[?25l";
            shown = false;
            out += image;
            at_x_ = at_y_ = -1;
            sgr_known_ = false;
        }
    }
    // The terminal's cursor stands where the BIOS keeps the PC's, while it is switched on.
    const bool cursor_on = !gfx_ && v.cursor_enabled();
    const int cx = x0_ + static_cast<int>(v.cursor_col());
    const int cy = y0_ + static_cast<int>(v.cursor_row());
    const bool inside =
        cx < static_cast<int>(cols_) && cy < static_cast<int>(rows_) - (bottom.empty() ? 0 : 1);
    const int want = cursor_on && inside ? cy * 65536 + cx : -1;
    if (want >= 0) {
        if (at_x_ != cx || at_y_ != cy) {
            out += "\x1b[" + std::to_string(cy + 1) + ";" + std::to_string(cx + 1) + "H";
            at_x_ = cx;
            at_y_ = cy;
        }
        if (!shown) out += "\x1b[?25h";
    } else if (shown) {
        out += "\x1b[?25l";
    }
    cursor_ = want;
}

} // namespace vpc
