// Files a host may be given that are no pictures it can show: headers without pixels, a FIFO,
// a device, pictures too large to decode whole. Each is named with the reason and passed over
// before any session meets it; the host stays in bounded memory and ends on a signal in every
// mode.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/host_process.h"
#include "e2e/program_runner.h"
#include "support/image_files.h"
#include "support/memory_bound.h"
#include "support/named_case.h"
#include "support/record_reader.h"
#include "support/sim_terminal.h"

using e2e::Folder;
using e2e::HostProcess;
using host_tests::SimTerminal;
using testing_support::file_bytes;
using testing_support::make_fifo;
using testing_support::make_image;
using testing_support::read_record;
using testing_support::ReadRecord;
using testing_support::Rgb;
using testing_support::write_bmp_header;
using testing_support::write_grey_png;
using testing_support::write_image;

namespace {

// The line of `err` that names `file`, or empty.
std::string line_naming(const std::string& err, const std::string& file) {
    const size_t at = err.find(file + ": ");
    if (at == std::string::npos) return {};
    const size_t begin = err.rfind('\n', at) + 1; // npos + 1 is 0
    return err.substr(begin, err.find('\n', at) - begin);
}

// Files whose headers give no pixels, each with what the host says of it.
struct NoPixels {
    const char* file;
    const char* reason;
};
const std::vector<NoPixels> kNoPixels = {
    {"a-nothing.ppm", "the image is 0 x 0 pixels: it has nothing to show"},
    {"b-flat.ppm", "the image is 100 x 0 pixels: it has nothing to show"},
    {"c-thin.ppm", "the image is 0 x 100 pixels: it has nothing to show"},
    {"d-minus.pgm", "it has nothing to show"},
    {"e-flat.bmp", "the image is 10 x 0 pixels: it has nothing to show"},
};

void write_no_pixels(const Folder& dir) {
    dir.write("a-nothing.ppm", "P6\n0 0\n255\n");
    dir.write("b-flat.ppm", "P6 100 0\n255\n");
    dir.write("c-thin.ppm", "P6 0 100\n255\n");
    dir.write("d-minus.pgm", "P5 -5 3\n255\n" + std::string(15, 'a'));
    write_bmp_header(dir.path() + "/e-flat.bmp", 10, 0);
}

// A folder whose files without pixels come first, then a picture, with a FIFO and a device
// given beside it: eight terminals connected at once are all served the picture, and each
// file that cannot be one was named, with the reason, before the host listened.
TEST(HostHostileFiles, PassedOverBeforeAnySession) {
    constexpr int kTerminals = 8;
    Folder dir;
    write_no_pixels(dir);
    ASSERT_TRUE(write_image(dir.path() + "/f-good.png", make_image(60, 40, [](int, int) {
                                return Rgb{0, 200, 0};
                            })));
    Folder other;
    const std::string fifo = other.path() + "/pipe.png";
    ASSERT_TRUE(make_fifo(fifo));
    HostProcess host({dir.path(), fifo, "/dev/zero", "--line", "listen:0"});
    const uint16_t port = host.listening_port();
    ASSERT_NE(port, 0) << host.err();
    const std::string before = host.err().substr(0, host.err().find("listening on"));
    for (const NoPixels& f : kNoPixels) {
        const std::string line = line_naming(before, dir.path() + "/" + f.file);
        EXPECT_NE(line.find(f.reason), std::string::npos) << f.file << ": " << before;
        EXPECT_NE(line.find("passed over"), std::string::npos) << line;
    }
    EXPECT_NE(line_naming(before, fifo).find("it is a FIFO, not a regular file"), std::string::npos)
        << before;
    EXPECT_NE(line_naming(before, "/dev/zero").find("it is a character device"), std::string::npos)
        << before;
    std::vector<std::unique_ptr<SimTerminal>> t;
    for (int i = 0; i < kTerminals; ++i) {
        t.push_back(std::make_unique<SimTerminal>(port));
        ASSERT_TRUE(t.back()->connected());
    }
    for (int i = 0; i < kTerminals; ++i) {
        const ReadRecord r = read_record(t[static_cast<size_t>(i)]->to_first_record());
        ASSERT_TRUE(r.ok) << "terminal " << i << ": " << r.problem << "\n" << host.err();
        EXPECT_EQ(r.dac_at(50, 20)[1], 200 >> 2);
        t[static_cast<size_t>(i)]->send("KQZNEXTKQZNEXTKQZNEXT");
    }
    for (int i = 0; i < kTerminals; ++i)
        EXPECT_NE(t[static_cast<size_t>(i)]->take_until("That was the last picture.\r\n"), "")
            << "terminal " << i;
    ASSERT_TRUE(host.running()) << host.err();
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_NE(host.err().find("0 sessions served, 0 failed, 8 cut off"), std::string::npos)
        << host.err();
}

// A folder of files none of which can be a picture is said to be one, and the host ends with
// the code of a host given no pictures, as for a folder without image files.
TEST(HostHostileFiles, OnlyBadFilesEndTheHost) {
    Folder dir;
    write_no_pixels(dir);
    HostProcess host({dir.path(), "--line", "listen:0"});
    EXPECT_EQ(host.wait_exit(10000), 2) << host.err();
    EXPECT_NE(host.err().find("the folder " + dir.path() + " holds no image the host can show"),
              std::string::npos)
        << host.err();
    EXPECT_NE(host.err().find("no pictures to serve: none of the files given can be shown"),
              std::string::npos)
        << host.err();
    EXPECT_EQ(host.err().find("listening on"), std::string::npos) << host.err();
}

// A FIFO or a device given as a picture, in each mode: the files that write a picture refuse
// it at once and go on with the next; a host that serves passes over it, serves the picture
// beside it to the end, and then ends on SIGHUP.
struct HostileCase {
    const char* name;
    const char* mode; // --save-record, --preview, or empty to serve
    bool fifo;        // a FIFO, else /dev/zero
};
NAMED_CASE_PRINTER(HostileCase, name)

class HostHostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostHostileInput, RefusedAtOnceInEveryMode) {
    const HostileCase& c = GetParam();
    Folder dir;
    const std::string good = dir.path() + "/good.png";
    ASSERT_TRUE(write_image(good, make_image(40, 40, [](int, int) { return Rgb{0, 0, 220}; })));
    std::string bad = "/dev/zero";
    if (c.fifo) {
        bad = dir.path() + "/pipe.png";
        ASSERT_TRUE(make_fifo(bad));
    }
    const char* reason = c.fifo ? "it is a FIFO, not a regular file"
                                : "it is a character device, not a regular file";
    if (*c.mode) {
        const std::string out = dir.path() + (std::string(c.mode) == "--preview" ? "/p.png" : "/r");
        HostProcess host({c.mode, out, bad, good});
        EXPECT_EQ(host.wait_exit(10000), 1) << host.err();
        EXPECT_NE(line_naming(host.err(), bad).find(reason), std::string::npos) << host.err();
        const std::string second = std::string(c.mode) == "--preview" ? "/p-2.png" : "/r-2";
        EXPECT_TRUE(std::filesystem::exists(dir.path() + second)) << host.err();
        EXPECT_LT(host.usage().ru_maxrss, host_tests::peak_memory_bound_kib(128 * 1024)) << "KiB";
        return;
    }
    HostProcess host({good, bad, "--line", "listen:0"});
    const uint16_t port = host.listening_port();
    ASSERT_NE(port, 0) << host.err();
    EXPECT_NE(line_naming(host.err(), bad).find(reason), std::string::npos) << host.err();
    SimTerminal t(port);
    ASSERT_TRUE(read_record(t.to_first_record()).ok) << host.err();
    t.send("KQZNEXTKQZNEXTKQZNEXT");
    EXPECT_EQ(t.take(1), std::string(1, '\0')) << "no picture follows the one that can be shown";
    EXPECT_NE(t.take_until("That was the last picture.\r\n"), "");
    host.signal(SIGHUP);
    EXPECT_EQ(host.wait_exit(10000), 0) << host.err();
    EXPECT_LT(host.usage().ru_maxrss, host_tests::peak_memory_bound_kib(128 * 1024)) << "KiB";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostHostileInput,
                         ::testing::Values(HostileCase{"save_record_fifo", "--save-record", true},
                                           HostileCase{"preview_fifo", "--preview", true},
                                           HostileCase{"serve_fifo", "", true},
                                           HostileCase{"save_record_device", "--save-record",
                                                       false},
                                           HostileCase{"preview_device", "--preview", false},
                                           HostileCase{"serve_device", "", false}),
                         testing_support::CaseName());

// A picture of 7000 x 7000 pixels in a PNG of some 60 KB is made in little memory, since the
// window needs no 49 megapixels at once; one of 8000 x 8000 is beyond what the host takes and
// is refused with its size and the bound, before it is decoded.
TEST(HostHostileFiles, LargePicturesInBoundedMemory) {
    Folder dir;
    const std::string large = dir.path() + "/large.png", larger = dir.path() + "/larger.png";
    ASSERT_TRUE(write_grey_png(large, 7000, 7000, 150));
    ASSERT_TRUE(write_grey_png(larger, 8000, 8000, 150));
    HostProcess host({"--save-record", dir.path() + "/r", large, larger});
    EXPECT_EQ(host.wait_exit(60000), 1) << host.err();
    const ReadRecord r = read_record(file_bytes(dir.path() + "/r-1"));
    ASSERT_TRUE(r.ok) << r.problem << host.err();
    EXPECT_EQ(r.rows(), 83);
    EXPECT_NEAR(r.dac_at(50, 40)[0], 150 >> 2, 1);
    EXPECT_NE(line_naming(host.err(), larger)
                  .find("the image is 8000 x 8000 pixels, more than the 50 megapixels the host "
                        "takes"),
              std::string::npos)
        << host.err();
    const long max_rss_kib = host.usage().ru_maxrss;
    EXPECT_LT(max_rss_kib, host_tests::peak_memory_bound_kib(128 * 1024))
        << "KiB for a picture of 7000 x 7000";
    std::printf("host peak memory for 7000 x 7000: %ld KiB\n", max_rss_kib);
}

// SIGINT, SIGTERM and SIGHUP end the modes that write pictures as they end a host that
// serves: while a picture is being made, with the code of the signal, and the pictures not yet
// made are left.
struct StopCase {
    const char* name;
    const char* mode;
    int signal;
};
NAMED_CASE_PRINTER(StopCase, name)

class HostStopsOnSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(HostStopsOnSignal, WhileWritingPictures) {
    const StopCase& c = GetParam();
    Folder dir;
    const std::string large = dir.path() + "/large.png";
    ASSERT_TRUE(write_grey_png(large, 7000, 7000, 90));
    const bool preview = std::string(c.mode) == "--preview";
    std::vector<std::string> args = {c.mode, dir.path() + (preview ? "/p.png" : "/r")};
    // Work for minutes, were it all done.
    for (int i = 0; i < 300; ++i)
        args.push_back(large);
    HostProcess host(args);
    ASSERT_TRUE(host.wait_for(preview ? "preview in" : "record of", 60000)) << host.err();
    host.signal(c.signal);
    const auto sent = std::chrono::steady_clock::now();
    const int code = host.wait_exit(20000);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(code, 128 + c.signal) << host.err().substr(0, 2000);
    EXPECT_NE(host.err().find("stopped by signal " + std::to_string(c.signal)), std::string::npos)
        << host.err().substr(0, 2000);
    std::printf("%s ended %.2f s after signal %d\n", c.mode, secs, c.signal);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostStopsOnSignal,
                         ::testing::Values(StopCase{"save_record_int", "--save-record", SIGINT},
                                           StopCase{"save_record_term", "--save-record", SIGTERM},
                                           StopCase{"preview_hup", "--preview", SIGHUP},
                                           StopCase{"preview_int", "--preview", SIGINT}),
                         testing_support::CaseName());

} // namespace
