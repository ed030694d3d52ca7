// The video BIOS (interrupt 10h) apart from the mode set: cursor, pages, scrolling, character
// output, teletype, palette and DAC calls, fonts, alternate select and display combination.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/board/video_impl.h"

namespace vpc {

namespace {
// Sets the pixels of one plane's row between x0 and x1 (multiples of four): from the same
// row of `s` where kCopy, else to `colour`. They are every fourth byte; the bytes between are
// left as they are (the picture does not use them, a program that unchains the planes later
// would see them). Four pixels at a time, as a blend of 32-bit words whose low byte (the one
// at the lower address) is the pixel.
static_assert(std::endian::native == std::endian::little);
template <bool kCopy>
void put_chain4_span(uint8_t* d, const uint8_t* s, uint8_t colour, unsigned x0, unsigned x1) {
    using Words = uint32_t __attribute__((vector_size(16)));
    unsigned x = x0;
    for (; x + 16 <= x1; x += 16) {
        Words dw, sw;
        std::memcpy(&dw, d + x, sizeof dw);
        if constexpr (kCopy) {
            std::memcpy(&sw, s + x, sizeof sw);
            sw &= 0xFFu;
        } else {
            sw = Words{} + colour;
        }
        dw = (dw & 0xFFFFFF00u) | sw;
        std::memcpy(d + x, &dw, sizeof dw);
    }
    for (; x < x1; x += 4)
        d[x] = kCopy ? s[x] : colour;
}

// What each adapter's BIOS offers beyond the CGA's services.
bool has_ega_bios(VideoKind k) {
    return k == VideoKind::Vga || k == VideoKind::Ega;
}
bool has_vga_bios(VideoKind k) {
    return k == VideoKind::Vga || k == VideoKind::Mcga;
}
} // namespace

void Video::Impl::set_cursor(unsigned page, unsigned col, unsigned row) {
    page &= 7;
    m.bda.set_cursor(page, static_cast<uint8_t>(col), static_cast<uint8_t>(row));
    if (page == m.bda.active_page() && !gfx) {
        const unsigned w = cell_index(page, col, row);
        vga.set_crtc(0x0E, static_cast<uint8_t>(w >> 8));
        vga.set_crtc(0x0F, static_cast<uint8_t>(w));
    }
    touch_marked();
}

void Video::Impl::set_cursor_shape(uint16_t cx) {
    m.bda.set_word(Bda::kCursorShape, cx);
    unsigned start = (cx >> 8) & 0x1F, end = cx & 0x1F;
    const bool off = (cx & 0x6000) == 0x2000;
    // CGA-style shapes (lines 0-7) are scaled to the taller characters, as the adapter's
    // cursor emulation does.
    if (!gfx && font_h > 8 && start < 8 && end < 8) {
        start = start * font_h / 8;
        end = (end + 1) * font_h / 8 - 1;
    }
    vga.set_crtc(0x0A, static_cast<uint8_t>((off ? 0x20 : 0) | start));
    vga.set_crtc(0x0B, static_cast<uint8_t>(end));
    touch_marked();
}

// Scrolls the window (r1, c1)-(r2, c2) by `lines` rows, up or down, filling the rows that
// come in with blanks of attribute `fill` (in mode 13h, pixels of colour `fill`); 0 lines or
// more than the window holds clears it. The window is clipped to the screen.
void Video::Impl::scroll(bool up, unsigned lines, uint8_t fill, unsigned r1, unsigned c1,
                         unsigned r2, unsigned c2) {
    const unsigned ncols = gfx ? kShadowCols : cols, nrows = gfx ? kShadowRows : rows;
    r2 = std::min(r2, nrows - 1);
    c2 = std::min(c2, ncols - 1);
    if (r1 > r2 || c1 > c2) return;
    const unsigned h = r2 - r1 + 1;
    if (lines == 0 || lines > h) lines = h;
    const unsigned page = m.bda.active_page();
    for (unsigned i = 0; i < h; ++i) {
        const unsigned dst = up ? r1 + i : r2 - i;
        const bool copy = i < h - lines;
        const unsigned src = up ? dst + lines : dst - (copy ? lines : 0);
        if (!gfx) {
            for (unsigned c = c1; c <= c2; ++c) {
                const unsigned d = cell_index(page, c, dst);
                if (copy) {
                    const unsigned s = cell_index(page, c, src);
                    put_text(d, text_char(s), text_attr(s));
                } else {
                    put_text(d, ' ', fill);
                }
            }
            continue;
        }
        // Chain-4: pixel a lives in plane a & 3 at a & ~3. A cell row starts on a multiple of
        // four, so each plane moves every fourth byte of the span, straight between pointers.
        const unsigned x0 = c1 * 8, x1 = (c2 + 1) * 8;
        for (unsigned p = 0; p < 4; ++p) {
            uint8_t* plane = vga.plane(p);
            for (unsigned j = 0; j < 8; ++j) {
                uint8_t* d = plane + (dst * 8 + j) * 320;
                if (copy)
                    put_chain4_span<true>(d, plane + (src * 8 + j) * 320, 0, x0, x1);
                else
                    put_chain4_span<false>(d, nullptr, fill, x0, x1);
            }
        }
        for (unsigned c = c1; c <= c2; ++c)
            shadow[dst * kShadowCols + c] = copy ? shadow[src * kShadowCols + c] : ' ';
    }
    // In text modes put_text marked every cell it wrote: only the window's rows changed.
    if (gfx)
        touch();
    else
        touch_marked();
}

void Video::Impl::draw_glyph(unsigned col, unsigned row, uint8_t ch, uint8_t fg, bool xor_mode) {
    const uint8_t* g = fonts.glyph(8, ch);
    // A cell starts on a multiple of eight: pixels p and p + 4 of its row lie in plane p, at
    // the row's start and four bytes on (chain-4, as frame() reads them).
    for (unsigned p = 0; p < 4; ++p) {
        uint8_t* plane = vga.plane(p);
        const unsigned left = 0x80u >> p, right = 0x08u >> p;
        for (unsigned j = 0; j < 8; ++j) {
            uint8_t* px = plane + (row * 8 + j) * 320 + col * 8;
            if (xor_mode) {
                if (g[j] & left) px[0] ^= fg;
                if (g[j] & right) px[4] ^= fg;
            } else {
                px[0] = g[j] & left ? fg : 0;
                px[4] = g[j] & right ? fg : 0;
            }
        }
    }
    shadow[row * kShadowCols + col] = ch;
    shadow_live = true;
}

// 09h and 0Ah: `count` copies of `ch` from the cursor on, the cursor left where it is. In
// mode 13h `attr` is the colour (bit 7: exclusive-or with the pixels), for 0Ah too.
void Video::Impl::write_chars(unsigned page, uint8_t ch, uint8_t attr, unsigned count,
                              bool with_attr) {
    page = gfx ? 0 : page & 7;
    const unsigned ncols = gfx ? kShadowCols : cols, nrows = gfx ? kShadowRows : rows;
    unsigned col = m.bda.cursor_col(page), row = m.bda.cursor_row(page);
    if (col >= ncols || row >= nrows) return;
    unsigned pos = row * ncols + col;
    for (; count > 0 && pos < ncols * nrows; --count, ++pos) {
        col = pos % ncols;
        row = pos / ncols;
        if (gfx) {
            draw_glyph(col, row, ch, attr & 0x7F, attr & 0x80);
        } else {
            const unsigned w = cell_index(page, col, row);
            if (with_attr)
                put_text(w, ch, attr);
            else
                put_text_char(w, ch);
        }
    }
    touch_marked();
}

void Video::Impl::teletype(uint8_t ch) {
    const unsigned page = gfx ? 0 : m.bda.active_page() & 7;
    const unsigned ncols = gfx ? kShadowCols : cols, nrows = gfx ? kShadowRows : rows;
    unsigned col = m.bda.cursor_col(page), row = m.bda.cursor_row(page);
    switch (ch) {
    case 0x07:
        m.speaker.beep(m.now());
        return;
    case 0x08:
        if (col > 0) --col;
        break;
    case 0x0D:
        col = 0;
        break;
    case 0x0A:
        ++row;
        break;
    default:
        if (gfx)
            draw_glyph(std::min(col, ncols - 1), std::min(row, nrows - 1), ch, 0x07, false);
        else
            put_text_char(cell_index(page, col, row), ch);
        if (++col >= ncols) {
            col = 0;
            ++row;
        }
        break;
    }
    if (row >= nrows) {
        // The new bottom line takes the attribute of the cell the cursor is on.
        const uint8_t fill =
            gfx ? 0 : text_attr(cell_index(page, std::min(col, ncols - 1), nrows - 1));
        scroll(true, 1, fill, 0, 0, nrows - 1, ncols - 1);
        row = nrows - 1;
    }
    set_cursor(page, col, row);
}

void Video::Impl::palette_call(Regs& r) {
    auto* host = static_cast<uint8_t*>(r.es_host);
    switch (r.al()) {
    case 0x00:
        if (r.bl() <= 0x14) vga.set_attr(r.bl(), r.bh());
        break;
    case 0x01:
        vga.set_attr(0x11, r.bh());
        break;
    case 0x02:
        if (!host) break;
        for (unsigned i = 0; i < 16; ++i)
            vga.set_attr(i, host[i]);
        vga.set_attr(0x11, host[16]);
        break;
    case 0x03: {
        const uint8_t mc = vga.attr(0x10);
        if (r.bl() <= 1) vga.set_attr(0x10, static_cast<uint8_t>(r.bl() ? mc | 0x08 : mc & ~0x08));
        break;
    }
    case 0x07:
        if (r.bl() <= 0x14) r.set_bh(vga.attr(r.bl()));
        break;
    case 0x08:
        r.set_bh(vga.attr(0x11));
        break;
    case 0x09:
        if (!host) break;
        for (unsigned i = 0; i < 16; ++i)
            host[i] = vga.attr(i);
        host[16] = vga.attr(0x11);
        break;
    case 0x10:
        vga.set_dac(r.bx, r.dh(), r.ch(), r.cl());
        break;
    case 0x12:
        if (!host) break;
        for (unsigned i = 0; i < r.cx; ++i)
            vga.set_dac(r.bx + i, host[3 * i], host[3 * i + 1], host[3 * i + 2]);
        break;
    case 0x13: {
        // Colour paging: BL = 0 chooses 4 blocks of 64 or 16 of 16, BL = 1 the block.
        const uint8_t mc = vga.attr(0x10);
        if (r.bl() == 0)
            vga.set_attr(0x10, static_cast<uint8_t>((r.bh() & 1) ? mc | 0x80 : mc & ~0x80));
        else
            vga.set_attr(0x14,
                         static_cast<uint8_t>((mc & 0x80) ? r.bh() & 0x0F : (r.bh() & 3) << 2));
        break;
    }
    case 0x15: {
        const uint8_t* e = vga.dac(r.bl());
        r.set_dh(e[0]);
        r.set_ch(e[1]);
        r.set_cl(e[2]);
        break;
    }
    case 0x17:
        if (!host) break;
        for (unsigned i = 0; i < r.cx; ++i) {
            const uint8_t* e = vga.dac(r.bx + i);
            host[3 * i] = e[0];
            host[3 * i + 1] = e[1];
            host[3 * i + 2] = e[2];
        }
        break;
    case 0x1A: {
        const bool p16 = vga.attr(0x10) & 0x80;
        r.set_bl(p16 ? 1 : 0);
        r.set_bh(static_cast<uint8_t>(p16 ? vga.attr(0x14) & 0x0F : (vga.attr(0x14) >> 2) & 3));
        break;
    }
    default:
        break;
    }
}

void Video::Impl::int10(Regs& r) {
    const VideoKind k = kind();
    Bda& bda = m.bda;
    switch (r.ah()) {
    case 0x00:
        set_mode(r.al(), true);
        break;
    case 0x01:
        set_cursor_shape(r.cx);
        break;
    case 0x02:
        set_cursor(r.bh(), r.dl(), r.dh());
        break;
    case 0x03: {
        const unsigned page = r.bh() & 7;
        r.dx = static_cast<uint16_t>((bda.cursor_row(page) << 8) | bda.cursor_col(page));
        r.cx = bda.word(Bda::kCursorShape);
        break;
    }
    case 0x05: {
        // Display pages: eight in the text modes, one in mode 13h.
        const unsigned page = r.al();
        if (page >= 8 || (gfx && page != 0)) break;
        bda.set_byte(Bda::kActivePage, static_cast<uint8_t>(page));
        bda.set_word(Bda::kPageOffset, static_cast<uint16_t>(page * page_size));
        const unsigned start = gfx ? 0 : page * page_size / 2u;
        vga.set_crtc(0x0C, static_cast<uint8_t>(start >> 8));
        vga.set_crtc(0x0D, static_cast<uint8_t>(start));
        set_cursor(page, bda.cursor_col(page), bda.cursor_row(page));
        break;
    }
    case 0x06:
    case 0x07:
        scroll(r.ah() == 0x06, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
        break;
    case 0x08: {
        const unsigned page = r.bh() & 7, col = bda.cursor_col(page), row = bda.cursor_row(page);
        if (gfx) {
            const bool in = col < kShadowCols && row < kShadowRows;
            r.ax = in ? shadow[row * kShadowCols + col] : 0;
        } else {
            const unsigned w = cell_index(page, col, row);
            r.ax = static_cast<uint16_t>((text_attr(w) << 8) | text_char(w));
        }
        break;
    }
    case 0x09:
    case 0x0A:
        write_chars(r.bh(), r.al(), r.bl(), r.cx, r.ah() == 0x09);
        break;
    case 0x0E:
        teletype(r.al());
        break;
    case 0x0F:
        r.set_al(static_cast<uint8_t>(bda.video_mode() | (bda.byte(Bda::kEgaInfo) & 0x80)));
        r.set_ah(static_cast<uint8_t>(bda.columns()));
        r.set_bh(bda.active_page());
        break;
    case 0x10:
        palette_call(r);
        touch();
        break;
    case 0x11:
        if (k == VideoKind::Vga || k == VideoKind::Mcga || k == VideoKind::Ega) font_call(r);
        break;
    case 0x12:
        if (r.bl() == 0x10 && has_ega_bios(k)) {
            r.set_bh(bda.word(Bda::kCrtcBase) == 0x3B4 ? 1 : 0);
            r.set_bl(0x03); // 256K of display memory
            r.set_ch(0x00); // feature connector bits
            r.set_cl(bda.byte(Bda::kEgaSwitches) & 0x0F);
        } else if (r.bl() == 0x31 && has_vga_bios(k)) {
            const uint8_t f = bda.byte(Bda::kVgaFlags);
            bda.set_byte(Bda::kVgaFlags, static_cast<uint8_t>(r.al() ? f | 0x08 : f & ~0x08));
            r.set_al(0x12);
        }
        break;
    case 0x1A:
        if (!has_vga_bios(k) || r.al() > 1) break;
        if (r.al() == 0) {
            r.set_bl(k == VideoKind::Vga ? 0x08 : 0x0C); // colour VGA / colour MCGA
            r.set_bh(0x00);                              // no second display
        }
        r.set_al(0x1A);
        break;
    default:
        break;
    }
}

// A font of `h` lines made the one the text screen shows (11h, AL = 10h-14h): as many rows
// as the display's scan lines hold (50 of 8 lines on 400, 43 on the EGA's 350), the CRTC's
// character height and display end, the data area and a cursor on the last two lines.
void Video::Impl::activate_font(unsigned h) {
    const unsigned lines = rows * font_h;
    rows = std::max(1u, lines / h);
    font_h = h;
    const unsigned shown = rows * h;
    vga.set_crtc(0x09, static_cast<uint8_t>((vga.crtc(0x09) & 0xE0) | (h - 1)));
    vga.set_crtc(0x07, static_cast<uint8_t>((vga.crtc(0x07) & ~0x42) | (((shown - 1) >> 7) & 0x02) |
                                            (((shown - 1) >> 3) & 0x40)));
    vga.set_crtc(0x12, static_cast<uint8_t>(shown - 1));
    page_size = static_cast<uint16_t>(rows * cols * 2);
    m.bda.set_word(Bda::kPageSize, page_size);
    m.bda.set_byte(Bda::kRows, static_cast<uint8_t>(rows - 1));
    m.bda.set_byte(Bda::kCharHeight, static_cast<uint8_t>(h));
    set_cursor_shape(static_cast<uint16_t>(((h - 2) << 8) | (h - 1)));
}

// 11h: loading a font into the character generator (from ES:BP, or the ROM's 14-, 8- or
// 16-line one) and the font information call. AL = 00h-04h leave the screen's rows as they
// are; AL = 10h-14h also make the font the one the screen shows.
void Video::Impl::font_call(Regs& r) {
    const uint8_t al = r.al();
    if (al == 0x30) {
        r.cx = m.bda.byte(Bda::kCharHeight);
        r.set_dl(m.bda.byte(Bda::kRows));
        return;
    }
    if (gfx || al > 0x14 || (al & 0x0F) > 4 || (al & 0x0F) == 3) return;
    const unsigned block = r.bl() & 7;
    uint8_t* p2 = vga.plane(2) + (block & 3) * 0x4000 + ((block & 4) ? 0x2000 : 0);
    unsigned h;
    if ((al & 0x0F) == 0) {
        const auto* src = static_cast<const uint8_t*>(r.es_host);
        h = r.bh();
        if (!src || h == 0 || h > 32) return;
        for (unsigned i = 0; i < r.cx && r.dx + i < 256; ++i)
            for (unsigned j = 0; j < 32; ++j)
                p2[(r.dx + i) * 32 + j] = j < h ? src[i * h + j] : 0;
    } else {
        h = (al & 0x0F) == 1 ? 14 : (al & 0x0F) == 2 ? 8 : 16;
        for (unsigned c = 0; c < 256; ++c) {
            const uint8_t* g = fonts.glyph(h, static_cast<uint8_t>(c));
            for (unsigned j = 0; j < 32; ++j)
                p2[c * 32 + j] = j < h ? g[j] : 0;
        }
    }
    if ((al & 0x10) && h >= 2) activate_font(h);
    touch();
}

} // namespace vpc
