// The terminal display's picture: the PC screen as terminal cells (text as Unicode with the
// adapter's colours, mode 13h as upper-half blocks, two pixels a cell, or pixel-exact as a
// sixel or kitty image where the terminal shows pixels), and the escape sequences that bring
// the terminal from the last frame to the next: only the rows the screen view says changed
// are looked at, only changed cells are sent, SGR only where the colours change, an image
// only when its pixels change.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/board/fonts.h"
#include "platform/frontends/screen_render.h"
#include "platform/frontends/term_colours.h"
#include "platform/frontends/term_pictures.h"

namespace vpc {

class ScreenView;

// How mode 13h is drawn: half blocks, or pixels through one of the image protocols.
enum class TermGraphics { Blocks, Sixel, Kitty };
const char* term_graphics_name(TermGraphics g);

struct TermCell {
    char32_t ch = U' ';
    uint32_t fg = 0xAAAAAA, bg = 0;
    bool blink = false;
    bool operator==(const TermCell&) const = default;
};

class TermScreen {
public:
    // `rom` are the ROM fonts, for glyphs a program has redefined.
    TermScreen(TermColours mode, const Fonts* rom) : mode_(mode), rom_(rom), dither_(mode) {}

    // The terminal's size (and its cells' size in pixels, 0 when unknown); the next frame is
    // drawn whole.
    void resize(unsigned cols, unsigned rows, unsigned cell_w = 0, unsigned cell_h = 0);
    // How mode 13h is drawn from the next frame on. Pixels need the cells' size in pixels;
    // without it, or in a terminal too small for the picture, mode 13h is drawn in blocks.
    void set_graphics(TermGraphics g);
    TermGraphics graphics_kind() const { return graphics_; }
    // Mode 13h's pixels drawn square (320 x 200 at a whole scale) instead of at the 4:3
    // shape of the screen.
    void set_square_pixels(bool square) {
        square_pixels_ = square;
        full_ = true;
    }
    bool cell_size_known() const { return cell_w_ > 0 && cell_h_ > 0; }
    // The next frame is drawn whole (after a resume or anything else that spoilt the screen).
    void invalidate() {
        full_ = true;
        cursor_ = -2;
    }
    // Appends what brings the terminal to the screen the view `v` shows; `notice` (if any)
    // replaces the bottom row for as long as it is given.
    void draw(const ScreenView& v, const std::string& notice, std::string& out);

    unsigned cols() const { return cols_; }
    unsigned rows() const { return rows_; }
    // Where the PC screen's text cell (0, 0) is on the terminal, and its size in cells.
    int origin_col() const { return x0_; }
    int origin_row() const { return y0_; }
    unsigned shown_cols() const { return w_; }
    unsigned shown_rows() const { return h_; }
    bool graphics() const { return gfx_; }
    // The terminal cell (col, row) as the last frame drew it.
    TermCell cell(unsigned col, unsigned row) const {
        const size_t i = static_cast<size_t>(row) * cols_ + col;
        return i < last_.size() ? last_[i] : TermCell{};
    }
    // The PC pixel (the mouse driver's: 640 x rows * `char_height` in text modes, 320 x 200
    // in mode 13h) under the middle of terminal cell (col, row); false outside the screen.
    bool pc_pixel(int col, int row, unsigned char_height, int& x, int& y) const;

private:
    // The text cells into next_: every row, or with `rows` the rows of the PC screen that
    // changed since the last frame, each terminal row they land on marked in `rows`.
    void build_text(const ScreenView& v, std::vector<uint8_t>* rows);
    // Appends what brings terminal row `y` from last_ to next_.
    void emit_row(unsigned y, std::string& out, bool& any);
    void build_graphics(const ScreenView& v);
    // The picture as an image: false when it does not fit (then blocks).
    bool build_image(const ScreenView& v);
    // Appends the image unless the terminal shows it already; false when it does.
    bool append_image(std::string& out);
    char32_t glyph_char(const ScreenView& v, uint8_t c, uint8_t attr, unsigned height);
    void put(unsigned col, unsigned row, const TermCell& c);

    TermColours mode_;
    const Fonts* rom_;
    TermDither dither_;
    unsigned cols_ = 80, rows_ = 25;
    int x0_ = 0, y0_ = 0;
    unsigned w_ = 80, h_ = 25;
    bool gfx_ = false;
    bool full_ = true;
    int cursor_ = -2; // where the terminal cursor was shown (row * 65536 + col), -1 hidden
    std::vector<TermCell> last_, next_;
    // What the frame looks at: the terminal rows to compare, and, while the last frame
    // showed text, the generation it was drawn at and its notice (the rows that changed
    // since are all a frame of the same shape looks at).
    std::vector<uint8_t> look_, look_pc_;
    std::vector<ScreenCell> row_cells_;
    bool text_drawn_ = false;
    uint64_t drawn_generation_ = 0;
    std::string drawn_notice_;
    // Where the terminal's cursor is and the colours it writes in, -1 and false where not
    // known (from one frame to the next); whether this frame's cells moved the cursor, and
    // whether its first changed cell was where the cursor stood.
    int at_x_ = -1, at_y_ = -1;
    bool moved_ = false, first_at_cursor_ = false;
    bool sgr_known_ = false;
    TermCell sgr_{};
    // Redefined glyphs: the ROM character nearest to what plane 2 holds, by character.
    struct GlyphGuess {
        uint8_t bits[32];
        unsigned height = 0;
        char32_t ch = 0;
    };
    GlyphGuess guess_[256] = {};
    // Within one frame, the character each code shows in each of the two fonts an attribute
    // may pick (its bit 3): a screen repeats a few characters, each looked up once a frame.
    static constexpr char32_t kUnseen = ~char32_t{0};
    char32_t seen_[512];

    TermGraphics graphics_ = TermGraphics::Blocks;
    unsigned cell_w_ = 0, cell_h_ = 0;
    bool image_ = false; // this frame shows the picture as an image
    bool square_pixels_ = false;
    unsigned image_w_ = 320, image_h_ = 240; // the image's size in terminal pixels
    IndexedPicture picture_;                 // this frame's
    IndexedPicture sent_;                    // what the terminal shows, if sent_valid_
    bool sent_valid_ = false;
    int sent_x_ = -1, sent_y_ = -1;
    unsigned sent_w_ = 0;
    bool kitty_shown_ = false;
};

} // namespace vpc
