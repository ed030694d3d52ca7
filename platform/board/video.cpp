// The adapter on the board: the chip behind its ports and the A0000h-BFFFFh window, and the
// views the monitor, the frontends and the end of a program take of the screen.
#include "platform/board/video.h"

#include <algorithm>
#include <cstdio>

#include "platform/board/video_impl.h"

namespace vpc {

Video::Impl::Impl(Video& video, Machine& machine) : v(video), m(machine), vga(*video.vga_) {
    shadow.fill(' ');
}

unsigned Video::Impl::rom_font_height() const {
    switch (kind()) {
    case VideoKind::Ega:
    case VideoKind::Mda:
        return 14;
    case VideoKind::Cga:
        return 8;
    default:
        return 16;
    }
}

Video::Video(Machine& m)
    : m_(m), vga_(std::make_unique<Vga>()), span_(Vga::kPlaneSize >> kSpanShift, 0) {
    impl_ = std::make_unique<Impl>(*this, m);
}

Video::~Video() {
    static constexpr uint16_t kBases[5] = {0x3B4, 0x3BA, 0x3C0, 0x3D4, 0x3DA};
    static constexpr unsigned kCounts[5] = {2, 1, 16, 2, 1};
    for (unsigned i = 0; i < 5; ++i)
        if (impl_->ports[i]) m_.ports.unmap(kBases[i], kCounts[i]);
}

void Video::boot() {
    Impl& d = *impl_;
    d.fonts = Fonts::load(m_.cfg.font_dir);
    static constexpr uint16_t kBases[5] = {0x3B4, 0x3BA, 0x3C0, 0x3D4, 0x3DA};
    static constexpr unsigned kCounts[5] = {2, 1, 16, 2, 1};
    for (unsigned i = 0; i < 5; ++i) {
        d.ports[i] = std::make_unique<Impl::PortRange>(d, kBases[i] - 0x3B0u);
        m_.ports.map(kBases[i], kCounts[i], d.ports[i].get());
    }

    // What the power-on self test leaves in the data area for the adapter.
    Bda& bda = m_.bda;
    const VideoKind k = m_.cfg.video;
    const bool mono = k == VideoKind::Mda;
    bda.set_word(0x10, static_cast<uint16_t>((bda.word(0x10) & ~0x30u) | (mono ? 0x30 : 0x20)));
    if (k == VideoKind::Vga || k == VideoKind::Ega) {
        bda.set_byte(Bda::kEgaInfo, 0x60);     // 256K, this adapter active, clear at mode set
        bda.set_byte(Bda::kEgaSwitches, 0x09); // switch setting of a colour display
    }
    if (k == VideoKind::Vga || k == VideoKind::Mcga) {
        bda.set_byte(Bda::kVgaFlags, 0x11); // 400-line text, default palette loading on
        bda.set_byte(Bda::kDccIndex, 0x0B);
    }
    d.set_mode(mono ? 0x07 : 0x03, false);
}

void Video::int10(Regs& r) {
    impl_->int10(r);
}
void Video::teletype(uint8_t ch) {
    impl_->teletype(ch);
}

// ---- memory window -----------------------------------------------------------------------

namespace {
// An address of the window as a program writes it: A000:xxxx, B000:xxxx or B800:xxxx.
std::string seg_off(uint32_t off) {
    char buf[16];
    const unsigned seg = off >= 0x18000 ? 0xB800 : off >= 0x10000 ? 0xB000 : 0xA000;
    std::snprintf(buf, sizeof buf, "%04X:%04X", seg, off - (seg - 0xA000u) * 16);
    return buf;
}

// Where the graphics controller maps display memory, as its miscellaneous register says.
const char* window_name(uint8_t gc_misc) {
    static constexpr const char* kNames[4] = {"A0000h (128 KB)", "A0000h (64 KB)", "B0000h",
                                              "B8000h"};
    return kNames[(gc_misc >> 2) & 3];
}
} // namespace

// While the screen shows text, the processor reaches its characters and attributes through
// odd/even addressing at B8000h (B0000h in mode 7). A program that opens the font plane and
// then touches text, or writes glyphs before restricting the map mask to plane 2, meets what
// the card does: the access finds no memory, or the write lands in planes 0 and 1 at the
// planar address. The log says so, once of each kind until the next mode set, because on the
// screen it only shows as text that is missing or wrong.
void Video::Impl::watch_text_access(uint32_t off, bool write, uint8_t planes) {
    const bool colour = vga.misc() & 0x01;
    const bool text_window = colour ? off >= 0x18000 : off >= 0x10000 && off < 0x18000;
    if (text_window && !vga.decoded(off)) {
        bool& told = write ? told_dropped_write : told_dropped_read;
        if (told) return;
        told = true;
        char why[96];
        if (!(vga.misc() & 0x02))
            std::snprintf(why, sizeof why,
                          "display memory is disabled (miscellaneous output %02Xh)", vga.misc());
        else
            std::snprintf(why, sizeof why,
                          "the graphics controller maps display memory at %s (register 6 = %02Xh)",
                          window_name(vga.gc(6)), vga.gc(6));
        m.log.line("video: a %s text memory at %s %s: %s; put the text mode's values back "
                   "(sequencer 2 = 03h, 4 = 03h; graphics controller 4 = 00h, 5 = 10h, 6 = %02Xh) "
                   "before using text memory",
                   write ? "write to" : "read of", seg_off(off).c_str(),
                   write ? "was dropped" : "found no memory (FFh)", why, colour ? 0x0E : 0x0A);
        return;
    }
    // Odd/even writes reach text memory through whichever window maps it: that is text.
    if (write && (planes & 0x03) && (vga.seq(4) & 0x0C) && !told_text_planes) {
        told_text_planes = true;
        m.log.line("video: a write to %s changed text memory (planes 0 and 1) through %s "
                   "addressing while the screen shows text (map mask %02Xh, memory mode %02Xh): "
                   "to write glyphs into the font plane, set the map mask to 04h first",
                   seg_off(off).c_str(), (vga.seq(4) & 0x08) ? "chain-4" : "planar", vga.seq(2),
                   vga.seq(4));
    }
}

uint8_t Video::mem_read(uint32_t a) {
    const uint32_t off = a - MemoryBus::kVideoStart;
    if (!vga_->graphics() && !vga_->text_addressing()) impl_->watch_text_access(off, false, 0);
    return vga_->mem_read(off);
}

void Video::mem_write(uint32_t a, uint8_t value) {
    const uint32_t off = a - MemoryBus::kVideoStart;
    const uint8_t planes = vga_->mem_write(off, value);
    Impl& d = *impl_;
    // Characters and attributes change the rows that show them; a glyph of the font plane
    // may be on every row.
    if (planes & 0x04)
        d.touch();
    else if (planes & 0x03)
        d.mark(static_cast<unsigned>(vga_->window_address(off)));
    else
        ++generation_;
    if (!vga_->graphics() && !vga_->text_addressing()) d.watch_text_access(off, true, planes);
    // A picture byte written over a cell of mode 13h text takes that character off the
    // text view.
    if (d.shadow_live && off < 64000 && (vga_->seq(4) & 0x08)) {
        const unsigned y = off / 320, x = off % 320;
        d.shadow[(y / 8) * Impl::kShadowCols + x / 8] = ' ';
    }
}

// ---- views -------------------------------------------------------------------------------

uint8_t Video::mode() const {
    return impl_->mode;
}
bool Video::graphics() const {
    return impl_->gfx;
}
unsigned Video::text_cols() const {
    return impl_->gfx ? Impl::kShadowCols : impl_->cols;
}
unsigned Video::text_rows() const {
    return impl_->gfx ? Impl::kShadowRows : impl_->rows;
}
unsigned Video::char_height() const {
    return impl_->gfx ? 8 : impl_->font_h;
}
const Fonts& Video::rom_fonts() const {
    return impl_->fonts;
}

uint8_t Video::cell_char(unsigned col, unsigned row) const {
    const Impl& d = *impl_;
    if (col >= text_cols() || row >= text_rows()) return ' ';
    if (d.gfx) return d.shadow[row * Impl::kShadowCols + col];
    return d.text_char(vga_->start_address() + row * d.cols + col);
}

uint8_t Video::cell_attr(unsigned col, unsigned row) const {
    const Impl& d = *impl_;
    if (d.gfx || col >= text_cols() || row >= text_rows()) return 0;
    return d.text_attr(vga_->start_address() + row * d.cols + col);
}

uint64_t Video::row_generation(unsigned row) const {
    const Impl& d = *impl_;
    // Pixels and the characters over them are not followed by rows; nor is a start address
    // moved without a word to the BIOS's bookkeeping.
    if (d.gfx || vga_->graphics() || vga_->start_address() != whole_start_) return generation_;
    if (row >= d.rows) return whole_;
    uint64_t g = whole_;
    const unsigned w = vga_->start_address() + row * d.cols;
    const unsigned first = ((2 * w) & 0xFFFF) >> kSpanShift;
    const unsigned last = ((2 * (w + d.cols - 1)) & 0xFFFF) >> kSpanShift;
    const unsigned n = static_cast<unsigned>(span_.size());
    for (unsigned s = first;; s = (s + 1) % n) {
        g = std::max(g, span_[s]);
        if (s == last) break;
    }
    return g;
}

unsigned Video::cursor_col() const {
    return m_.bda.cursor_col(m_.bda.active_page() & 7);
}
unsigned Video::cursor_row() const {
    return m_.bda.cursor_row(m_.bda.active_page() & 7);
}

std::string Video::line_utf8(unsigned row) const {
    std::string out;
    for (unsigned c = 0; c < text_cols(); ++c)
        append_utf8(out, cp437_to_unicode(cell_char(c, row)));
    return out;
}

std::string Video::text_lines() const {
    std::string out;
    for (unsigned row = 0; row < text_rows(); ++row) {
        std::string line = line_utf8(row);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty()) out += line + "\n";
    }
    return out;
}

uint8_t Video::pixel(unsigned x, unsigned y) const {
    if (x >= 320 || y >= 200) return 0;
    return impl_->frame(y * 320 + x);
}

void Video::dac(unsigned n, uint8_t rgb[3]) const {
    const uint8_t* e = vga_->dac(n);
    rgb[0] = e[0];
    rgb[1] = e[1];
    rgb[2] = e[2];
}

bool Video::shows_graphics() const {
    return vga_->graphics();
}
const uint8_t* Video::glyph(uint8_t ch, uint8_t attr) const {
    return vga_->glyph(ch, attr);
}
bool Video::blink_enabled() const {
    return vga_->attr(0x10) & 0x08;
}
bool Video::line_graphics() const {
    return vga_->attr(0x10) & 0x04;
}
uint8_t Video::text_colour(unsigned c) const {
    return vga_->text_colour(c & 0x0F) & vga_->pel_mask();
}
bool Video::cursor_enabled() const {
    return !(vga_->crtc(0x0A) & 0x20);
}
unsigned Video::cursor_start() const {
    return vga_->crtc(0x0A) & 0x1F;
}
unsigned Video::cursor_end() const {
    return vga_->crtc(0x0B) & 0x1F;
}
unsigned Video::start_address() const {
    return vga_->start_address();
}

// Mode 13h as the CRT controller scans it out: four pixels a character clock, each line
// shown as many times as the maximum scan line (and the double scan bit) repeat it.
unsigned Video::pixels_wide() const {
    return vga_->columns() * 4;
}
unsigned Video::pixels_high() const {
    const Vga& g = *vga_;
    const unsigned rep = g.scan_lines_per_row() * ((g.crtc(0x09) & 0x80) ? 2 : 1);
    return g.display_lines() / rep;
}
// The chain-4 byte the scan reaches: from the start address on, the offset register's
// dwords a line, wrapping within display memory.
uint8_t Video::shown_pixel(unsigned x, unsigned y) const {
    const Vga& g = *vga_;
    const unsigned a = (g.start_address() * 4 + y * g.line_offset() * 8 + x) & 0xFFFF;
    return g.plane(a & 3)[a & 0xFFFC] & g.pel_mask();
}

} // namespace vpc
