// `make demo` itself, headless as the test suite runs it: it ends with code 0, names a PNG of
// every built-in picture, and each PNG shows that picture as the host made it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_runner.h"
#include "support/image_files.h"
#include "terminal_helpers.h"

namespace {

TEST(Demo, RunsToTheEndAndWritesThePictures) {
    e2e::Folder out;
    e2e::RunOptions opt;
    opt.args = {VISTREL_BUILD_DIR, out.path() + "/run"};
    opt.timeout_ms = 120000;
    const auto r = e2e::run_program(VISTREL_SOURCE_DIR "/demo/run-demo", opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("== the last text screen ==\nThat was the last picture.\n"
                         "V view the pictures, L list, Q quit\n"),
              std::string::npos)
        << r.out;
    const char* names[4] = {"picture-1-gradients.png", "picture-2-colour-wheel.png",
                            "picture-3-fractal.png", "picture-4-test-card.png"};
    for (size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(names[n]);
        const std::string png = out.path() + "/run/" + names[n];
        EXPECT_NE(r.out.find(std::string("run/") + names[n]), std::string::npos) << r.out;
        const auto shot = testing_support::read_image(png);
        // The picture as a monitor shows it, at 4:3: each pixel two wide, 2.4 rows high.
        ASSERT_EQ(shot.w, 640);
        ASSERT_EQ(shot.h, 480);
        const testing_support::ReadRecord& rec = e2e::demo_records().at(n);
        ASSERT_TRUE(rec.ok);
        int differ = 0;
        for (int y = 0; y < rec.rows(); y += 3) {
            for (int x = 0; x < 100; x += 3) {
                const auto dac = rec.dac_at(x, y);
                // The output row in the middle of the pixel's rows, which lies wholly in it.
                const auto seen = shot.at(2 * (e2e::kLeft + x), ((e2e::kTop + y) * 12 + 6) / 5);
                if (seen.r >> 2 != dac[0] || seen.g >> 2 != dac[1] || seen.b >> 2 != dac[2])
                    ++differ;
            }
        }
        EXPECT_EQ(differ, 0) << "pixels of the screenshot unlike the picture";
    }
}

} // namespace
