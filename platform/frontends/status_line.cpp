/*
 * Turns the state of the COM lines into one line of text and shows it in one of two ways: as
 * pixels over the bottom of a window's picture, or as escape sequences for a terminal's title. The
 * text stays UTF-8 until it is drawn, when it is converted to font codes. Nothing is stored here:
 * the caller keeps the title shown so far and passes it back on each call.
 */
#include "platform/frontends/status_line.h"

#include <vector>

#include "platform/board/fonts.h"
#include "platform/board/video.h"
#include "platform/frontends/window_frame.h"

namespace vpc {

namespace {

constexpr uint32_t kInk = 0x000000, kPaper = 0xAAAAAA;

// The code page 437 characters of UTF-8 `text`; '?' for what the code page lacks.
std::vector<uint8_t> to_cp437(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        // A sequence cut off by the end of the text is shortened, so the loop below never reads
        // past it.
        if (i + len > text.size()) len = text.size() - i;
        // The mask keeps the lead byte's payload bits: for C3 A9, len is 2, C3 & 1F gives 3, and
        // the next byte makes it E9.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        i += len;
        uint8_t cp = '?';
        if (c < 0x80) {
            cp = static_cast<uint8_t>(c);
        } else {
            for (unsigned k = 0x80; k < 0x100; ++k)
                if (cp437_to_unicode(static_cast<uint8_t>(k)) == c) {
                    cp = static_cast<uint8_t>(k);
                    break;
                }
        }
        out.push_back(cp);
    }
    return out;
}

} // namespace

std::string line_status_text(const LineStatusView& lines) {
    for (int i = 0; i < 4; ++i) {
        const LineStatus s = lines.status(i);
        if (s.state != LineStatus::Waiting && s.state != LineStatus::Ended) continue;
        std::string t = "COM" + std::to_string(i + 1) + ": " + s.message;
        // A host's words reach a terminal's title and rows: no control character passes.
        for (char& c : t)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        return t;
    }
    return {};
}

std::string status_line(const LineStatusView& lines, const std::string& way_out, size_t width) {
    std::string t = line_status_text(lines);
    if (t.empty() || way_out.empty()) return t;
    const std::string tail = " - " + way_out;
    // With width 80 and a tail of 13 bytes, the state keeps 64 bytes and "..." fills the line to
    // exactly 80. A width too small to leave a useful piece of the state cuts nothing.
    if (t.size() + tail.size() > width && width > tail.size() + 8)
        t = t.substr(0, width - tail.size() - 3) + "...";
    return t + tail;
}

void draw_status_over(WindowFrame& f, const std::string& text, const Fonts& rom) {
    if (text.empty() || f.w < 8) return;
    const unsigned gh = f.h >= 400 ? 16 : 8; // 8-line glyphs where the picture is small
    const unsigned cell_w = f.text ? f.cell_w : 8;
    const unsigned per_row = f.w / cell_w;
    const std::vector<uint8_t> chars = to_cp437(text);
    const unsigned rows = static_cast<unsigned>((chars.size() + per_row - 1) / per_row);
    // Also keeps the subtraction below from wrapping round, as both values are unsigned.
    if (rows * gh > f.h) return;
    const unsigned top = f.h - rows * gh;
    for (unsigned y = top; y < f.h; ++y)
        for (unsigned x = 0; x < f.w; ++x)
            f.px[static_cast<size_t>(y) * f.w + x] = kPaper;
    for (size_t i = 0; i < chars.size(); ++i) {
        const unsigned col = static_cast<unsigned>(i % per_row);
        const unsigned row = static_cast<unsigned>(i / per_row);
        const uint8_t* glyph = rom.glyph(gh, chars[i]);
        for (unsigned j = 0; j < gh; ++j) {
            uint32_t* o = &f.px[static_cast<size_t>(top + row * gh + j) * f.w + col * cell_w];
            for (unsigned k = 0; k < 8; ++k)
                if (glyph[j] & (0x80 >> k)) o[k] = kInk;
        }
    }
    // The cursor and blinking cells under the line are not drawn over it.
    if (f.text) {
        // Rounded down, so a text row the line covers only in part counts as covered.
        const unsigned first_row = top / f.cell_h;
        if (f.cur_row >= first_row) f.cursor = false;
        std::erase_if(f.blinking,
                      [&](const WindowFrame::BlinkCell& b) { return b.row >= first_row; });
    }
}

void append_status_title(std::string& out, const std::string& text, std::string& shown) {
    if (text == shown) return;
    // Saved only when leaving the empty state, so the one restore below matches one save however
    // often the text changes between.
    if (shown.empty()) out += "\x1b[22;2t"; // the terminal keeps its own title
    if (text.empty())
        out += "\x1b[23;2t";
    else
        out += "\x1b]2;" + text + "\x1b\\";
    shown = text;
}

} // namespace vpc
