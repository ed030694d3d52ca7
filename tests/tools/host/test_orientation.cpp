// The orientation tag of camera pictures: a JPEG's Exif segment or a PNG's eXIf chunk says how
// the stored picture is to be turned or mirrored, and the host shows it upright. Hostile tags
// are passed over.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/image_files.h"
#include "tools/host/orientation.h"
#include "tools/host/picture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

void put(Bytes& out, uint32_t v, int n, bool big) {
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * (big ? n - 1 - i : i))));
}

// TIFF data of one directory at `ifd`, listing `listed` entries (the number given, unless
// negative) and holding `entries`. A SHORT's value sits in the first two bytes of its field.
Bytes tiff(bool big, const std::vector<Entry>& entries, uint32_t ifd = 8, int listed = -1) {
    Bytes t = big ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    put(t, ifd, 4, big);
    if (ifd < 64) t.resize(std::max<size_t>(t.size(), ifd), 0); // else it lies
    put(t, listed < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(listed), 2,
        big);
    for (const Entry& e : entries) {
        put(t, e.tag, 2, big);
        put(t, e.type, 2, big);
        put(t, e.count, 4, big);
        if (e.type == 3) {
            put(t, e.value, 2, big);
            put(t, 0, 2, big);
        } else {
            put(t, e.value, 4, big);
        }
    }
    put(t, 0, 4, big); // no next directory
    return t;
}

Bytes orientation_tiff(bool big, uint32_t value) {
    // A camera's make (an ASCII string elsewhere) before the orientation, as cameras write.
    return tiff(big, {{0x010F, 2, 6, 0x40}, {0x0112, 3, 1, value}});
}

Bytes span_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A JPEG with an Exif segment holding `exif` right after its start marker.
Bytes with_app1(const Bytes& jpeg, const Bytes& exif) {
    Bytes seg = {0xFF, 0xE1};
    put(seg, static_cast<uint32_t>(exif.size() + 8), 2, true);
    for (const char c : std::string("Exif\0\0", 6))
        seg.push_back(static_cast<uint8_t>(c));
    seg.insert(seg.end(), exif.begin(), exif.end());
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A PNG with an eXIf chunk holding `exif` after its header chunk.
Bytes with_exif_chunk(const Bytes& png, const Bytes& exif) {
    Bytes chunk;
    put(chunk, static_cast<uint32_t>(exif.size()), 4, true);
    Bytes body = {'e', 'X', 'I', 'f'};
    body.insert(body.end(), exif.begin(), exif.end());
    chunk.insert(chunk.end(), body.begin(), body.end());
    put(chunk, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))), 4,
        true);
    const size_t after_ihdr = 8 + 25;
    Bytes out(png.begin(), png.begin() + after_ihdr);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + after_ihdr, png.end());
    return out;
}

// A picture whose every turn and mirror differs: red grows to the right, green downwards.
Bytes encoded(const char* ending) {
    char dir[] = "/tmp/orient-XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string path = std::string(dir) + "/p" + ending;
    testing_support::write_image(
        path, testing_support::make_image(24, 16, [](int x, int y) {
            return testing_support::Rgb{uint8_t(x * 10), uint8_t(y * 15), uint8_t(100 + x - y)};
        }));
    Bytes bytes = span_bytes(testing_support::file_bytes(path));
    unlink(path.c_str());
    rmdir(dir);
    return bytes;
}

host::RgbaImage decoded(const Bytes& file) {
    std::string error;
    const auto image = host::decode_image(file, error);
    EXPECT_TRUE(image) << error;
    return image ? *image : host::RgbaImage{};
}

struct Point {
    int x, y;
};

// Where the stored pixel (x, y) of a w × h picture is shown, for each tag value, as the Exif
// standard describes the values: the stored first row shown at the top, right, bottom or
// left, and the stored first column at the left, right, top or bottom.
Point shown_at(int value, int x, int y, int w, int h) {
    switch (value) {
    case 1:
        return {x, y};
    case 2:
        return {w - 1 - x, y};
    case 3:
        return {w - 1 - x, h - 1 - y};
    case 4:
        return {x, h - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {h - 1 - y, x};
    case 7:
        return {h - 1 - y, w - 1 - x};
    default:
        return {y, w - 1 - x};
    }
}

TEST(Orientation, EachTagValueShowsThePictureUpright) {
    struct Format {
        const char* ending;
        Bytes (*tagged)(const Bytes&, const Bytes&);
    } formats[] = {{".jpg", with_app1}, {".png", with_exif_chunk}};
    for (const Format& f : formats) {
        const Bytes plain = encoded(f.ending);
        ASSERT_FALSE(plain.empty());
        // The tag changes nothing the decoder reads, so the stored picture is exactly this.
        const host::RgbaImage stored = decoded(plain);
        ASSERT_EQ(stored.width, 24);
        ASSERT_EQ(stored.height, 16);
        for (const bool big : {false, true})
            for (int value = 1; value <= 8; ++value) {
                SCOPED_TRACE(std::string(f.ending) + (big ? " big-endian" : " little-endian") +
                             ", orientation " + std::to_string(value));
                const host::RgbaImage shown =
                    decoded(f.tagged(plain, orientation_tiff(big, value)));
                const bool swapped = value >= 5;
                ASSERT_EQ(shown.width, swapped ? 16 : 24);
                ASSERT_EQ(shown.height, swapped ? 24 : 16);
                int wrong = 0;
                for (int y = 0; y < stored.height; ++y)
                    for (int x = 0; x < stored.width; ++x) {
                        const Point p = shown_at(value, x, y, stored.width, stored.height);
                        for (int c = 0; c < 4; ++c)
                            wrong +=
                                shown
                                    .rgba[(static_cast<size_t>(p.y) * shown.width + p.x) * 4 + c] !=
                                stored.rgba[(static_cast<size_t>(y) * 24 + x) * 4 + c];
                    }
                EXPECT_EQ(wrong, 0);
            }
    }
}

// Directories that lie: each is read as far as it is true and no further, and the picture is
// shown as stored.
TEST(Orientation, HostileTagsAreUpright) {
    struct Case {
        const char* name;
        Bytes tiff;
        host::Orientation want;
    } cases[] = {
        {"well formed", orientation_tiff(true, 6), host::Orientation::TurnedClockwise},
        {"value 0", orientation_tiff(false, 0), host::Orientation::Upright},
        {"value 9", orientation_tiff(true, 9), host::Orientation::Upright},
        {"value 65535", orientation_tiff(false, 0xFFFF), host::Orientation::Upright},
        {"a LONG, not a SHORT", tiff(false, {{0x0112, 4, 1, 6}}), host::Orientation::Upright},
        {"two values", tiff(true, {{0x0112, 3, 2, 6}}), host::Orientation::Upright},
        {"directory past the end", tiff(false, {{0x0112, 3, 1, 6}}, 0xFFFFFFF0),
         host::Orientation::Upright},
        {"directory inside the header", tiff(true, {{0x0112, 3, 1, 6}}, 4),
         host::Orientation::Upright},
        {"65535 entries listed, one there", tiff(false, {{0x0112, 3, 1, 8}}, 8, 0xFFFF),
         host::Orientation::TurnedAnticlockwise},
        {"the tag listed but beyond the data", tiff(true, {{0x010F, 2, 6, 0}}, 8, 2),
         host::Orientation::Upright},
        {"no byte order", span_bytes(std::string("IM*\0\x08\0\0\0\x01\0", 10)),
         host::Orientation::Upright},
        {"cut short", Bytes{'I', 'I', 42, 0, 8, 0, 0}, host::Orientation::Upright},
        {"empty", Bytes{}, host::Orientation::Upright},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::tiff_orientation(c.tiff), c.want) << c.name;

    // The tag entry cut by the end of the data, at every length short of whole.
    const Bytes whole = tiff(false, {{0x0112, 3, 1, 3}});
    for (size_t n = 0; n <= whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        EXPECT_EQ(host::tiff_orientation(cut),
                  n >= 8 + 2 + 12 ? host::Orientation::UpsideDown : host::Orientation::Upright)
            << n << " bytes";
    }
}

// In a file, the first Exif segment before the picture's data counts; a segment whose length
// runs past the end of the file, or one after the scan began, is passed over.
TEST(Orientation, OnlyTheSegmentsBeforeTheScanAreRead) {
    const Bytes plain = encoded(".jpg");
    ASSERT_FALSE(plain.empty());
    const Bytes turned = with_app1(plain, orientation_tiff(false, 8));
    EXPECT_EQ(host::image_orientation(turned), host::Orientation::TurnedAnticlockwise);

    // An XMP segment (APP1 too) first, then the Exif one.
    Bytes xmp = {0xFF, 0xD8, 0xFF, 0xE1, 0, 7, 'h', 't', 't', 'p', ':'};
    xmp.insert(xmp.end(), turned.begin() + 2, turned.end());
    EXPECT_EQ(host::image_orientation(xmp), host::Orientation::TurnedAnticlockwise);

    Bytes long_segment = turned;
    long_segment[4] = 0xFF; // its length now runs far past the file
    EXPECT_EQ(host::image_orientation(long_segment), host::Orientation::Upright);

    const Bytes end_of_file(turned.begin(), turned.begin() + 30);
    EXPECT_EQ(host::image_orientation(end_of_file), host::Orientation::Upright);

    // The same segment placed after the start of scan's header is scan data to a reader.
    size_t scan = 0;
    for (size_t i = 2; i + 3 < plain.size() && !scan; ++i)
        if (plain[i] == 0xFF && plain[i + 1] == 0xDA)
            scan = i + 2 + (plain[i + 2] << 8 | plain[i + 3]);
    ASSERT_NE(scan, 0u);
    Bytes late(plain.begin(), plain.begin() + static_cast<long>(scan));
    const Bytes app1 = with_app1(Bytes{0xFF, 0xD8}, orientation_tiff(false, 8));
    late.insert(late.end(), app1.begin() + 2, app1.end());
    late.insert(late.end(), plain.begin() + static_cast<long>(scan), plain.end());
    EXPECT_EQ(host::image_orientation(late), host::Orientation::Upright);
}

} // namespace
