#include "platform/board/fonts.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/board/host_file.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"

namespace vpc {

namespace {

// What a font file may decompress to: the largest console fonts are a few tens of KB, so
// anything near this is no font (a file that inflates without end, a link to a device).
constexpr size_t kMaxFontBytes = 1 << 20;

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

[[noreturn]] void bad_font(const std::string& name, const char* what) {
    throw BootError("font file " + name + " is not usable (" + what +
                    "): reinstall the Debian package it came from or set PC_FONT_DIR");
}

// Version 1 table: per glyph, 16-bit values up to FFFFh; FFFEh starts the glyph's sequences,
// which are not single characters and are skipped.
void psf1_table(const std::vector<uint8_t>& d, size_t at, PsfFont& f) {
    for (unsigned g = 0; g < f.count && at + 1 < d.size(); ++g) {
        bool in_seq = false;
        while (at + 1 < d.size()) {
            const unsigned v = d[at] | (d[at + 1] << 8);
            at += 2;
            if (v == 0xFFFF) break;
            if (v == 0xFFFE)
                in_seq = true;
            else if (!in_seq)
                f.unicode.emplace_back(static_cast<char32_t>(v), g);
        }
    }
}

// Version 2 table: per glyph, UTF-8 characters up to FFh; FEh starts the sequences.
void psf2_table(const std::vector<uint8_t>& d, size_t at, PsfFont& f) {
    for (unsigned g = 0; g < f.count && at < d.size(); ++g) {
        bool in_seq = false;
        while (at < d.size()) {
            const uint8_t b = d[at];
            if (b == 0xFF) {
                ++at;
                break;
            }
            if (b == 0xFE) {
                in_seq = true;
                ++at;
                continue;
            }
            unsigned len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t u = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
            for (unsigned i = 1; i < len && at + i < d.size(); ++i)
                u = (u << 6) | (d[at + i] & 0x3F);
            at += len;
            if (!in_seq) f.unicode.emplace_back(u, g);
        }
    }
}

// The file's bytes, decompressed when it is compressed (gzread passes a plain file through).
std::vector<uint8_t> read_gz(const std::string& path, const std::string& name,
                             const char* package) {
    int error = 0;
    const int fd = open_regular_file(path, O_RDONLY, error);
    if (fd < 0 && error == ENOENT)
        throw BootError("font file " + path + " not found: install the Debian package " + package +
                        ", or set PC_FONT_DIR to a folder holding " + name);
    if (fd < 0) bad_font(path, open_error_text(error).c_str());
    gzFile z = gzdopen(fd, "rb");
    if (!z) {
        ::close(fd);
        bad_font(path, "cannot be read");
    }
    std::vector<uint8_t> out;
    uint8_t buf[8192];
    int n;
    bool too_big = false;
    while ((n = gzread(z, buf, sizeof buf)) > 0) {
        if (out.size() + static_cast<size_t>(n) > kMaxFontBytes) {
            too_big = true;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    const bool failed = n < 0;
    gzclose(z);
    if (too_big) bad_font(path, "decompresses to more than 1 MiB");
    if (failed) bad_font(path, "cannot be decompressed");
    return out;
}

// Takes code page 437's 256 glyphs of height `h` from a font through its Unicode table;
// a character it lacks is drawn from the 16-line font by nearest scan-line sampling.
void map_cp437(const PsfFont& f, unsigned h, const uint8_t* f16, uint8_t* out) {
    for (unsigned c = 0; c < 256; ++c) {
        const int g = f.find(cp437_to_unicode(static_cast<uint8_t>(c)));
        for (unsigned j = 0; j < h; ++j) {
            out[c * h + j] = g >= 0 && f.height == h
                                 ? f.glyphs[static_cast<unsigned>(g) * f.bytes_per_glyph + j]
                                 : f16[c * 16 + j * 16 / h];
        }
    }
}

} // namespace

int PsfFont::find(char32_t u) const {
    for (const auto& [code, g] : unicode)
        if (code == u) return static_cast<int>(g);
    return -1;
}

PsfFont parse_psf(const std::vector<uint8_t>& d, const std::string& name) {
    PsfFont f;
    size_t glyphs_at;
    bool table;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        f.count = (d[2] & 0x01) ? 512 : 256;
        f.height = f.bytes_per_glyph = d[3];
        table = d[2] & 0x02;
        glyphs_at = 4;
    } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572) {
        glyphs_at = le32(d, 8);
        table = le32(d, 12) & 0x01;
        f.count = le32(d, 16);
        f.bytes_per_glyph = le32(d, 20);
        f.height = le32(d, 24);
        f.width = le32(d, 28);
        if (f.width > 8 || f.bytes_per_glyph != f.height) bad_font(name, "glyphs wider than 8");
    } else {
        bad_font(name, "no PSF header");
    }
    if (f.height == 0 || f.height > 32 || f.count == 0 || f.count > 65536)
        bad_font(name, "bad glyph size or count");
    const size_t bytes = static_cast<size_t>(f.count) * f.bytes_per_glyph;
    if (glyphs_at > d.size() || d.size() - glyphs_at < bytes) bad_font(name, "file too short");
    f.glyphs.assign(d.begin() + static_cast<long>(glyphs_at),
                    d.begin() + static_cast<long>(glyphs_at + bytes));
    if (table) {
        if (d[0] == 0x36)
            psf1_table(d, glyphs_at + bytes, f);
        else
            psf2_table(d, glyphs_at + bytes, f);
    }
    return f;
}

Fonts Fonts::load(const std::string& dir) {
    struct File {
        const char* name;
        const char* package;
        unsigned height;
    };
    static constexpr File kFiles[] = {
        {"default8x16.psf.gz", "console-data", 16},
        {"Uni2-VGA8.psf.gz", "console-setup-linux", 8},
        {"Uni2-VGA14.psf.gz", "console-setup-linux", 14},
    };
    PsfFont psf[3];
    for (unsigned i = 0; i < 3; ++i) {
        const std::string path = dir + "/" + kFiles[i].name;
        psf[i] = parse_psf(read_gz(path, kFiles[i].name, kFiles[i].package), path);
    }
    // The 16-line font is already in code page 437 order: taken as it is.
    if (psf[0].height != 16 || psf[0].count < 256)
        bad_font(dir + "/" + kFiles[0].name, "not a 256-character font of 16 lines");
    Fonts fonts;
    std::memcpy(fonts.f16.data(), psf[0].glyphs.data(), fonts.f16.size());
    map_cp437(psf[1], 8, fonts.f16.data(), fonts.f8.data());
    map_cp437(psf[2], 14, fonts.f16.data(), fonts.f14.data());
    return fonts;
}

} // namespace vpc
