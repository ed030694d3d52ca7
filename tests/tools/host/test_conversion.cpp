// Image files to records, through the host program itself: one run converts a table of files,
// good and bad, in order; each good one gives a record the terminal would accept, in the right
// colours and size, and each bad one a clear message, while the run goes on with the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "e2e/host_process.h"
#include "e2e/program_runner.h"
#include "support/image_files.h"
#include "support/record_reader.h"

using e2e::Folder;
using e2e::HostProcess;
using testing_support::file_bytes;
using testing_support::make_image;
using testing_support::read_record;
using testing_support::ReadRecord;
using testing_support::Rgb;
using testing_support::write_gif;
using testing_support::write_grey_png;
using testing_support::write_image;

namespace {

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// The four quadrants: red, green above; blue, white below.
Rgb quadrant(int x, int y, int w, int h) {
    if (y < h / 2) return x < w / 2 ? kRed : kGreen;
    return x < w / 2 ? kBlue : kWhite;
}

// Within `tol` of each 6-bit component of `c`.
bool near(std::array<int, 3> dac, Rgb c, int tol) {
    const int want[3] = {c.r >> 2, c.g >> 2, c.b >> 2};
    for (int i = 0; i < 3; ++i)
        if (std::abs(dac[static_cast<size_t>(i)] - want[i]) > tol) return false;
    return true;
}

std::string dac_text(std::array<int, 3> d) {
    return "(" + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," + std::to_string(d[2]) +
           ")";
}

struct ConversionCase {
    const char* name;
    const char* file;
    std::function<bool(const std::string& path)> write;
    int rows;              // of the record; 0 where the file is refused
    const char* error_has; // in the message for a refused file
    // Points of the picture and the colour each must show, within `tol`.
    std::vector<std::pair<std::pair<int, int>, Rgb>> points;
    int tol = 2;
};

const std::vector<ConversionCase>& cases() {
    static const std::vector<ConversionCase> kCases = {
        // A square becomes 100 × 83: the screen's pixels are 1.2 times as tall as wide.
        {"square_png",
         "square.png",
         [](const std::string& p) {
             return write_image(
                 p, make_image(100, 100, [](int x, int y) { return quadrant(x, y, 100, 100); }));
         },
         83,
         "",
         {{{20, 15}, kRed}, {{80, 15}, kGreen}, {{20, 70}, kBlue}, {{80, 70}, kWhite}}},
        {"jpeg",
         "photo.jpg",
         [](const std::string& p) {
             return write_image(
                 p, make_image(200, 150, [](int x, int y) { return quadrant(x, y, 200, 150); }));
         },
         63,
         "",
         {{{20, 12}, kRed}, {{80, 12}, kGreen}, {{20, 50}, kBlue}, {{80, 50}, kWhite}},
         5},
        {"truncated_png",
         "truncated.png",
         [](const std::string& p) {
             if (!write_image(
                     p, make_image(64, 64, [](int x, int y) {
                         return Rgb{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), 99};
                     })))
                 return false;
             const std::string whole = file_bytes(p);
             std::filesystem::resize_file(p, whole.size() / 2);
             return true;
         },
         0,
         "truncated or damaged",
         {}},
        {"bmp",
         "bands.bmp",
         [](const std::string& p) {
             return write_image(
                 p, make_image(60, 50, [](int x, int y) { return quadrant(x, y, 60, 50); }));
         },
         69,
         "",
         {{{20, 10}, kRed}, {{80, 10}, kGreen}, {{20, 60}, kBlue}, {{80, 60}, kWhite}}},
        {"not_an_image",
         "notes.png",
         [](const std::string& p) {
             std::ofstream(p) << "These are notes, not a picture.\n";
             return true;
         },
         0,
         "not an image the host can read",
         {}},
        {"tga",
         "bands.tga",
         [](const std::string& p) {
             return write_image(
                 p, make_image(120, 100, [](int x, int y) { return quadrant(x, y, 120, 100); }));
         },
         69,
         "",
         {{{20, 10}, kRed}, {{80, 10}, kGreen}, {{20, 60}, kBlue}, {{80, 60}, kWhite}}},
        {"empty_file",
         "empty.gif",
         [](const std::string& p) { return !!std::ofstream(p); },
         0,
         "the file is empty",
         {}},
        // An animated GIF: its first frame.
        {"animated_gif",
         "moving.gif",
         [](const std::string& p) {
             return write_gif(p, 30, 30, {kRed, kBlue, kGreen});
         },
         83,
         "",
         {{{0, 0}, kRed}, {{50, 40}, kRed}, {{99, 82}, kRed}}},
        {"ppm",
         "bands.ppm",
         [](const std::string& p) {
             return write_image(
                 p, make_image(100, 100, [](int x, int y) { return quadrant(x, y, 100, 100); }));
         },
         83,
         "",
         {{{20, 15}, kRed}, {{80, 15}, kGreen}, {{20, 70}, kBlue}, {{80, 70}, kWhite}}},
        // One pixel fills the window in its colour.
        {"one_pixel",
         "dot.png",
         [](const std::string& p) {
             return write_image(p, make_image(1, 1, [](int, int) { return Rgb{0, 255, 255}; }));
         },
         83,
         "",
         {{{0, 0}, Rgb{0, 255, 255}}, {{99, 82}, Rgb{0, 255, 255}}}},
        {"huge",
         "huge.png",
         [](const std::string& p) { return write_grey_png(p, 10000, 10000, 90); },
         0,
         "10000 x 10000 pixels, more than the 50 megapixels the host takes",
         {}},
        // Large enough to be reduced as it is decoded, a few rows at a time: the same
        // picture as a small one.
        {"large_png_reduced",
         "large.png",
         [](const std::string& p) {
             return write_image(p, make_image(1600, 1600, [](int x, int y) {
                                    return quadrant(x, y, 1600, 1600);
                                }));
         },
         83,
         "",
         {{{20, 15}, kRed}, {{80, 15}, kGreen}, {{20, 70}, kBlue}, {{80, 70}, kWhite}}},
        // Headers with no pixels: the fit of such an image would divide by zero.
        {"zero_by_zero",
         "nothing.ppm",
         [](const std::string& p) { return !!(std::ofstream(p) << "P6\n0 0\n255\n"); },
         0,
         "the image is 0 x 0 pixels: it has nothing to show",
         {}},
        {"no_rows",
         "flat.ppm",
         [](const std::string& p) { return !!(std::ofstream(p) << "P6 100 0\n255\n"); },
         0,
         "the image is 100 x 0 pixels",
         {}},
        {"no_columns",
         "thin.ppm",
         [](const std::string& p) { return !!(std::ofstream(p) << "P6 0 100\n255\n"); },
         0,
         "the image is 0 x 100 pixels",
         {}},
        {"negative_width",
         "minus.pgm",
         [](const std::string& p) {
             return !!(std::ofstream(p) << "P5 -5 3\n255\n" << std::string(15, 'a'));
         },
         0,
         "it has nothing to show",
         {}},
        {"bmp_no_rows",
         "flat.bmp",
         [](const std::string& p) { return testing_support::write_bmp_header(p, 10, 0); },
         0,
         "the image is 10 x 0 pixels",
         {}},
        // Files that are no pictures at all: each refused at once, none read.
        {"fifo",
         "pipe.png",
         [](const std::string& p) { return testing_support::make_fifo(p); },
         0,
         "it is a FIFO, not a regular file",
         {}},
        {"device",
         "zero.ppm",
         [](const std::string& p) {
             std::error_code ec;
             std::filesystem::create_symlink("/dev/zero", p, ec);
             return !ec;
         },
         0,
         "it is a character device, not a regular file",
         {}},
        {"two_gib",
         "vast.ppm",
         [](const std::string& p) {
             return testing_support::write_sparse_file(p, "P6\n30000 30000\n255\n",
                                                       (2ULL << 30) + 1);
         },
         0,
         "the file is 2147483649 bytes, more than the 256 MiB the host reads",
         {}},
        // Fine black and white stripes average in linear light: the grey of half the light
        // (sRGB 188), not the mean of the values (128).
        {"stripes_in_linear_light",
         "stripes.png",
         [](const std::string& p) {
             return write_image(p, make_image(400, 400, [](int x, int) {
                                    return x % 2 ? kWhite : Rgb{0, 0, 0};
                                }));
         },
         83,
         "",
         {{{10, 10}, Rgb{188, 188, 188}}, {{60, 70}, Rgb{188, 188, 188}}}},
        // A panorama: few rows.
        {"wide",
         "wide.png",
         [](const std::string& p) {
             return write_image(p, make_image(400, 20, [](int, int) { return kGreen; }));
         },
         4,
         "",
         {{{50, 2}, kGreen}}},
    };
    return kCases;
}

// Darkest colour of those the pixels use, by the same weights as the host's.
int luma(const ReadRecord& r, int i) {
    return 2 * (r.palette[i * 3] / 4) + 7 * (r.palette[i * 3 + 1] / 4) + r.palette[i * 3 + 2] / 4;
}

TEST(HostConversion, TableOfFilesInOneRun) {
    Folder dir;
    std::vector<std::string> args = {"--save-record", dir.path() + "/rec.bin", "--preview",
                                     dir.path() + "/shot.png"};
    for (const ConversionCase& c : cases()) {
        const std::string path = dir.path() + "/" + c.file;
        ASSERT_TRUE(c.write(path)) << c.name;
        args.push_back(path);
    }
    HostProcess host(args);
    const int code = host.wait_exit(120000);
    const std::string err = host.err();
    EXPECT_EQ(code, 1) << "some pictures could not be made: " << err;
    for (size_t i = 0; i < cases().size(); ++i) {
        const ConversionCase& c = cases()[i];
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(i + 1);
        const std::string rec_path = dir.path() + "/rec-" + n + ".bin";
        if (c.rows == 0) {
            EXPECT_FALSE(std::filesystem::exists(rec_path));
            const size_t at = err.find(std::string(c.file) + ": ");
            ASSERT_NE(at, std::string::npos) << err;
            const std::string line = err.substr(at, err.find('\n', at) - at);
            EXPECT_NE(line.find(c.error_has), std::string::npos) << line;
            continue;
        }
        const ReadRecord r = read_record(file_bytes(rec_path));
        ASSERT_TRUE(r.ok) << r.problem;
        EXPECT_EQ(r.rows(), c.rows);
        EXPECT_EQ(r.size_field, 768u + static_cast<unsigned>(c.rows) * 100);
        for (const auto& [xy, colour] : c.points) {
            const auto dac = r.dac_at(xy.first, xy.second);
            EXPECT_TRUE(near(dac, colour, c.tol))
                << "pixel " << xy.first << "," << xy.second << " shows " << dac_text(dac);
        }
        // Every palette byte is a 6-bit value the DAC takes back exactly, and entry 7, which
        // surrounds the picture, is the darkest colour the picture uses.
        int darkest = 1 << 30;
        for (uint8_t p : r.pixels)
            darkest = std::min(darkest, luma(r, p));
        for (uint8_t b : r.palette)
            EXPECT_EQ(b, ((b >> 2) << 2) | (b >> 6)) << "palette byte " << int(b);
        const bool uses_7 = std::find(r.pixels.begin(), r.pixels.end(), 7) != r.pixels.end();
        if (uses_7) {
            EXPECT_EQ(luma(r, 7), darkest);
        }
        // The preview is the picture as a VGA shows it: 5 × 6 screen pixels each.
        const auto shot = testing_support::read_image(dir.path() + "/shot-" + n + ".png");
        EXPECT_EQ(shot.w, 500);
        EXPECT_EQ(shot.h, c.rows * 6);
        if (shot.w == 500 && !c.points.empty()) {
            const auto [x, y] = c.points[0].first;
            const auto dac = r.dac_at(x, y);
            const Rgb seen = shot.at(x * 5 + 2, y * 6 + 3);
            EXPECT_EQ(seen.r >> 2, dac[0]);
            EXPECT_EQ(seen.g >> 2, dac[1]);
            EXPECT_EQ(seen.b >> 2, dac[2]);
        }
    }
}

// A picture taller than the window: --fit shrinks the whole of it between dark bars,
// --crop cuts its middle to fill the window.
TEST(HostConversion, FitAndCropOfATallPicture) {
    Folder dir;
    const std::string tall = dir.path() + "/tall.png";
    // Blue at the top and bottom fifths, yellow between.
    ASSERT_TRUE(write_image(tall, make_image(100, 400, [](int, int y) {
                                return y < 80 || y >= 320 ? kBlue : Rgb{255, 255, 0};
                            })));
    struct Run {
        const char* option;
        Rgb side, top;
    };
    for (const Run& run :
         {Run{"--fit", Rgb{0, 0, 0}, kBlue}, Run{"--crop", Rgb{255, 255, 0}, Rgb{255, 255, 0}}}) {
        SCOPED_TRACE(run.option);
        const std::string rec = dir.path() + "/" + (run.option + 2) + ".bin";
        HostProcess host({run.option, "--save-record", rec, tall});
        ASSERT_EQ(host.wait_exit(60000), 0) << host.err();
        const ReadRecord r = read_record(file_bytes(rec));
        ASSERT_TRUE(r.ok) << r.problem;
        EXPECT_EQ(r.rows(), 120);
        EXPECT_TRUE(near(r.dac_at(1, 60), run.side, 2)) << dac_text(r.dac_at(1, 60));
        EXPECT_TRUE(near(r.dac_at(50, 2), run.top, 2)) << dac_text(r.dac_at(50, 2));
        EXPECT_TRUE(near(r.dac_at(50, 60), Rgb{255, 255, 0}, 2)) << dac_text(r.dac_at(50, 60));
    }
}

} // namespace
