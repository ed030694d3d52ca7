// The ROM fonts from the host's console fonts, the PSF reader and code page 437.
#include "platform/board/fonts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "support/fresh_machine.h"

using testing_support::TempDir;
using vpc::Fonts;
using vpc::PsfFont;

namespace {

// Checks how the machine gets its ROM fonts: reading PSF data, loading the 8, 14 and 16 line fonts
// from compressed files, filling in glyphs the small ones lack, and mapping code page 437 to
// Unicode. Tests either compare with the host's console fonts in this folder, which must be
// installed, or have psf1 and write_gz put small made-up fonts into a temporary folder.
// Fonts::load is then pointed at the folder and its glyphs are compared byte by byte. Failures
// arrive as vpc::BootError, whose text is checked too.
const std::string kFontDir = "/usr/share/consolefonts";

// A file that cannot be opened gives an empty vector. gzread returns 0 at the end and -1 on an
// error, so both stop the loop and what was read until then is returned.
std::vector<uint8_t> read_gz(const std::string& path) {
    gzFile z = gzopen(path.c_str(), "rb");
    std::vector<uint8_t> out;
    if (!z) return out;
    uint8_t buf[4096];
    int n;
    while ((n = gzread(z, buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    gzclose(z);
    return out;
}

void write_gz(const std::string& path, const std::vector<uint8_t>& data) {
    gzFile z = gzopen(path.c_str(), "wb");
    // ASSERT_NE leaves only this function, so the calling test goes on; it also requires the
    // function to return void.
    ASSERT_NE(z, nullptr);
    gzwrite(z, data.data(), static_cast<unsigned>(data.size()));
    gzclose(z);
}

PsfFont system_font(const char* name) {
    return vpc::parse_psf(read_gz(kFontDir + "/" + name), name);
}

// A version 1 font of `count` glyphs of height h, glyph g filled with byte fill[g], and a
// Unicode table giving glyph g the values in map[g].
std::vector<uint8_t> psf1(unsigned h, const std::vector<uint8_t>& fill,
                          const std::vector<std::vector<uint16_t>>& map) {
    // The header is two magic bytes, a mode byte whose value 2 announces a Unicode table, and the
    // glyph height.
    std::vector<uint8_t> d = {0x36, 0x04, 0x02, static_cast<uint8_t>(h)};
    for (unsigned g = 0; g < 256; ++g)
        d.insert(d.end(), h, g < fill.size() ? fill[g] : 0);
    // The table has no glyph numbers, only its order, so a glyph without values still needs its
    // FFFFh end mark. Values are stored low byte first.
    for (unsigned g = 0; g < 256; ++g) {
        if (g < map.size())
            for (uint16_t u : map[g])
                d.insert(d.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
        d.insert(d.end(), {0xFF, 0xFF});
    }
    return d;
}

TEST(Fonts, LoadsTheConsoleFontsInCodePage437Order) {
    const Fonts f = Fonts::load(kFontDir);
    const PsfFont f16 = system_font("default8x16.psf.gz");
    EXPECT_EQ(std::memcmp(f.f16.data(), f16.glyphs.data(), f.f16.size()), 0) << "taken as it is";
    struct Case {
        const char* file;
        unsigned height;
        uint8_t c;
    };
    // The small fonts are not in code page order, so the expected glyph is looked up by its
    // Unicode value: C9h, for example, is U+2554.
    for (const Case& c :
         {Case{"Uni2-VGA8.psf.gz", 8, 'A'}, Case{"Uni2-VGA8.psf.gz", 8, 0xC9},
          Case{"Uni2-VGA14.psf.gz", 14, 0x01}, Case{"Uni2-VGA14.psf.gz", 14, 0xE1}}) {
        const PsfFont src = system_font(c.file);
        const int g = src.find(vpc::cp437_to_unicode(c.c));
        // find gives -1 for a character the font lacks, which must not be used as an index below.
        ASSERT_GE(g, 0) << c.file << " " << int{c.c};
        EXPECT_EQ(
            std::memcmp(f.glyph(c.height, c.c), &src.glyphs[g * src.bytes_per_glyph], c.height), 0)
            << c.file << " " << int{c.c};
    }
    // DBh is the full block, so each of its lines is FFh at every height.
    for (unsigned h : {8u, 14u, 16u})
        for (unsigned j = 0; j < h; ++j)
            EXPECT_EQ(f.glyph(h, 0xDB)[j], 0xFF) << h;
}

TEST(Fonts, GlyphsTheSmallFontsLackAreScaledFromThe16LineFont) {
    TempDir dir;
    std::filesystem::copy_file(kFontDir + "/default8x16.psf.gz",
                               dir.path() + "/default8x16.psf.gz");
    // Small fonts that know only 'A' (as U+0041) and, in a sequence, 'B'.
    const std::vector<std::vector<uint16_t>> map = {{0x0041, 0xFFFE, 0x0042, 0x0301}};
    // After FFFEh comes a sequence, B with a combining accent. That does not make glyph 0 a plain
    // B, so B has to be scaled like 10h, which is not in the table at all. The fills AAh and 55h
    // tell the two fonts apart.
    write_gz(dir.path() + "/Uni2-VGA8.psf.gz", psf1(8, {0xAA}, map));
    write_gz(dir.path() + "/Uni2-VGA14.psf.gz", psf1(14, {0x55}, map));
    const Fonts f = Fonts::load(dir.path());
    for (unsigned j = 0; j < 8; ++j)
        EXPECT_EQ(f.glyph(8, 'A')[j], 0xAA);
    for (unsigned j = 0; j < 14; ++j)
        EXPECT_EQ(f.glyph(14, 'A')[j], 0x55);
    for (uint8_t c : {uint8_t{'B'}, uint8_t{0x10}}) {
        for (unsigned j = 0; j < 8; ++j)
            EXPECT_EQ(f.glyph(8, c)[j], f.glyph(16, c)[j * 2]) << j;
        for (unsigned j = 0; j < 14; ++j)
            EXPECT_EQ(f.glyph(14, c)[j], f.glyph(16, c)[j * 16 / 14]) << j;
    }
}

TEST(Fonts, MissingFilesNameTheFileTheVariableAndThePackage) {
    TempDir dir;
    struct Case {
        bool with_16_line;
        const char* file;
        const char* package;
    };
    for (const Case& c : {Case{false, "default8x16.psf.gz", "console-data"},
                          Case{true, "Uni2-VGA8.psf.gz", "console-setup-linux"}}) {
        // With the folder empty the 16 line font is the one reported; once it is there, the 8 line
        // font is the next one missed.
        if (c.with_16_line)
            std::filesystem::copy_file(kFontDir + "/default8x16.psf.gz",
                                       dir.path() + "/default8x16.psf.gz");
        try {
            auto cfg = testing_support::test_config(dir.path());
            cfg.font_dir = dir.path();
            vpc::Machine m(cfg, vpc::standard_outside());
            // Unlike FAIL, ADD_FAILURE does not leave the test, so the other case still runs.
            ADD_FAILURE() << "booted without " << c.file;
        } catch (const vpc::BootError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(dir.path() + "/" + c.file), std::string::npos) << msg;
            EXPECT_NE(msg.find("PC_FONT_DIR"), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.package), std::string::npos) << msg;
        }
    }
}

// What cannot be a font file is refused at once, saying why: a FIFO (never waited on), a
// link to an endless device, and a small file that decompresses far past any console font
// (the largest are a few tens of KB).
TEST(Fonts, RefusesWhatIsNoFontFileWithoutWaiting) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*make)(const std::string& path);
        const char* why;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        {"a link to /dev/zero",
         [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         "not a regular file"},
        {"a font header and 4 MiB of zeros, compressed",
         [](const std::string& p) {
             // Header and zeros together are 4 MiB, four times the limit in the message, yet they
             // compress to a small file.
             std::vector<uint8_t> d = {0x36, 0x04, 0x00, 0x10};
             d.resize(4 << 20);
             write_gz(p, d);
         },
         "decompresses to more than 1 MiB"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.path() + "/default8x16.psf.gz";
        c.make(path);
        try {
            Fonts::load(dir.path());
            ADD_FAILURE() << "loaded " << c.what;
        } catch (const vpc::BootError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "font file " + path + " is not usable (" + c.why +
                          "): reinstall the Debian package it came from or set PC_FONT_DIR")
                << c.what;
        }
    }
}

TEST(Psf, ReadsVersion2WithItsUtf8Table) {
    std::vector<uint8_t> d(32, 0);
    // Eight 32-bit fields: magic, version 0, header size 32, flag 1 for a Unicode table, 2 glyphs
    // of 4 bytes, height 4, width 8. They are copied in the host's byte order, while the format is
    // little-endian.
    const uint32_t hdr[8] = {0x864AB572, 0, 32, 1, 2, 4, 4, 8};
    std::memcpy(d.data(), hdr, sizeof hdr);
    d.insert(d.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    // Glyph 0: 'x'; glyph 1: U+00E9 and U+2592, then a sequence (e + combining acute).
    d.insert(d.end(), {'x', 0xFF, 0xC3, 0xA9, 0xE2, 0x96, 0x92, 0xFE, 'e', 0xCC, 0x81, 0xFF});
    const PsfFont f = vpc::parse_psf(d, "test.psf");
    EXPECT_EQ(f.count, 2u);
    EXPECT_EQ(f.height, 4u);
    // With 4 bytes a glyph, index 4 is the first line of glyph 1.
    EXPECT_EQ(f.glyphs[4], 5);
    EXPECT_EQ(f.find(U'x'), 0);
    EXPECT_EQ(f.find(U'\u00E9'), 1);
    EXPECT_EQ(f.find(U'\u2592'), 1);
    EXPECT_EQ(f.find(U'e'), -1) << "a sequence is not a character of its own";
}

TEST(Psf, RejectsWhatIsNoFont) {
    struct Case {
        std::vector<uint8_t> data;
        const char* why;
    };
    // The second header is good and promises 256 glyphs of 16 bytes, 4096 in all, but only two
    // bytes follow.
    for (const Case& c : {Case{{1, 2, 3, 4}, "no PSF header"},
                          Case{{0x36, 0x04, 0x00, 0x10, 1, 2}, "file too short"}}) {
        try {
            vpc::parse_psf(c.data, "bad.psf");
            ADD_FAILURE() << c.why;
        } catch (const vpc::BootError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
}

TEST(Cp437, MapsEveryByteToTheGlyphItShows) {
    struct Case {
        uint8_t c;
        const char* utf8;
    };
    // Codes below 20h map to the pictures the screen shows for them, not to control characters,
    // and 00h shows as a blank. E6h is the micro sign U+00B5, not the Greek letter.
    for (const Case& c :
         {Case{0x00, " "}, Case{0x01, "\u263A"}, Case{0x0F, "\u263C"}, Case{0x10, "\u25BA"},
          Case{0x1F, "\u25BC"}, Case{0x41, "A"}, Case{0x7F, "\u2302"}, Case{0x80, "\u00C7"},
          Case{0x9E, "\u20A7"}, Case{0xB0, "\u2591"}, Case{0xC9, "\u2554"}, Case{0xDB, "\u2588"},
          Case{0xE1, "\u00DF"}, Case{0xE6, "\u00B5"}, Case{0xFA, "\u00B7"}, Case{0xFE, "\u25A0"},
          Case{0xFF, "\u00A0"}}) {
        std::string s;
        vpc::append_utf8(s, vpc::cp437_to_unicode(c.c));
        EXPECT_EQ(s, c.utf8) << std::hex << int{c.c};
    }
    std::string s;
    // No code page 437 character lies above U+FFFF, so the four-byte form of UTF-8 is tried
    // separately.
    vpc::append_utf8(s, U'\U0001F600');
    EXPECT_EQ(s, "\xF0\x9F\x98\x80");
}

} // namespace
