/*
 * Makes test pictures together with the host's records of them, then checks the terminal's screen
 * against those records. write_pictures runs the host once over its images and reads the records
 * back; screen_problem compares a screendump by colour and then asks the monitor for a few palette
 * indexes. The checks return a text that is empty on success, and the log readers tell what was
 * delivered.
 */
#include "picture_set.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "host_process.h"
#include "support/image_files.h"
#include "terminal_helpers.h"

namespace e2e {

using testing_support::ReadRecord;

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int count_in_file(const std::string& path, const std::string& what) {
    const std::string s = file_text(path);
    int n = 0;
    // Steps on by one, so overlapping finds count: "aa" is in "aaa" twice.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

std::vector<PictureFile> write_pictures(const Folder& dir, const std::vector<int>& rows) {
    std::vector<PictureFile> out;
    std::vector<std::string> args{"--quiet", "--save-record", dir.path() + "/rec.rec"};
    for (size_t i = 0; i < rows.size(); ++i) {
        // 500 wide and 6 high per row: the host fits it to 100 columns, and mode 13h's tall
        // pixels make five rows of the record of each six of the image.
        const int n = static_cast<int>(i);
        // For 120 rows the image is 500 x 720: fitted to 100 columns it is 144 high, and five
        // sixths of that is 120. n shifts the colours, so the pictures of a set differ.
        const auto img = testing_support::make_image(500, 6 * rows[i], [n](int x, int y) {
            return testing_support::Rgb{static_cast<uint8_t>(x * 3 + y * 5 + n * 60),
                                        static_cast<uint8_t>(y * 7 + n * 40),
                                        static_cast<uint8_t>((x * y) / 7 + 255 - x / 2)};
        });
        PictureFile f;
        f.name = "p" + std::to_string(i + 1) + "-" + std::to_string(rows[i]) + "rows.png";
        f.path = dir.path() + "/" + f.name;
        if (!testing_support::write_image(f.path, img)) return {};
        args.push_back(f.path);
        out.push_back(std::move(f));
    }
    HostProcess host(args);
    // The records are a product of this run, so they are read after the host has ended with 0.
    if (host.wait_exit(60000) != 0) return {};
    for (size_t i = 0; i < out.size(); ++i) {
        // A single record keeps the given name; with several, a number from 1 goes before the
        // extension: rec-1.rec, rec-2.rec.
        const std::string rec = out.size() == 1
                                    ? dir.path() + "/rec.rec"
                                    : dir.path() + "/rec-" + std::to_string(i + 1) + ".rec";
        out[i].record = testing_support::read_record(file_text(rec));
        if (!out[i].record.ok || out[i].record.rows() != rows[i]) return {};
    }
    return out;
}

testing_support::RgbImage dump_screen(MonitorClient& m, const std::string& dump_path) {
    // An old dump at this path must not pass for the new one if the request fails to write it.
    std::remove(dump_path.c_str());
    if (!ok(m.request("screendump " + dump_path))) return {};
    testing_support::RgbImage shot = testing_support::read_image(dump_path);
    if (shot.w != 320 || shot.h != 200) return {};
    return shot;
}

std::string window_problem(const testing_support::RgbImage& shot, const ReadRecord& r) {
    if (shot.w != 320 || shot.h != 200) return "no screendump of mode 13h";
    int wrong = 0;
    std::string first;
    for (size_t i = 0; i < r.pixels.size(); ++i) {
        // Pixels run row by row, 100 to a row: i = 250 is x 50, y 2.
        const int x = static_cast<int>(i % 100), y = static_cast<int>(i / 100);
        const std::array<int, 3> dac = r.dac_at(x, y);
        const testing_support::Rgb c = shot.at(kLeft + x, kTop + y);
        // The dump widens the DAC's 6 bits to 8, whichever way it rounds.
        if (c.r >> 2 == dac[0] && c.g >> 2 == dac[1] && c.b >> 2 == dac[2]) continue;
        if (wrong++ == 0) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "pixel %d,%d shows %d,%d,%d; the record has %d,%d,%d", x,
                          y, c.r, c.g, c.b, dac[0] << 2, dac[1] << 2, dac[2] << 2);
            first = buf;
        }
    }
    if (wrong) return std::to_string(wrong) + " pixels differ, first " + first;
    return "";
}

std::string index_problem(MonitorClient& m, const ReadRecord& r) {
    // The colours may agree by chance where palette entries repeat; the indexes may not.
    const size_t last = r.pixels.size() - 1;
    // Needs a record with at least one pixel, since last is size() - 1. For 120 rows the indexes
    // are 0, 5999 and 11999: (0,0), (99,59) and (99,119).
    for (const size_t i : {size_t{0}, last / 2, last}) {
        const int x = static_cast<int>(i % 100), y = static_cast<int>(i / 100);
        const Pixel p = screen_pixel(m, kLeft + x, kTop + y);
        if (p.index != r.pixels[i])
            return "pixel " + std::to_string(x) + "," + std::to_string(y) + " has index " +
                   std::to_string(p.index) + "; the record has " + std::to_string(r.pixels[i]);
    }
    return "";
}

std::string screen_problem(MonitorClient& m, const ReadRecord& r, const std::string& dump_path) {
    // A failed dump is an empty image, which window_problem reports by its size; the indexes are
    // asked for once the colours agree.
    const std::string wrong = window_problem(dump_screen(m, dump_path), r);
    return wrong.empty() ? index_problem(m, r) : wrong;
}

std::vector<std::string> host_shown(const std::string& host_log) {
    static const std::regex shown(R"re(picture \d+/\d+ "([^"]*)" shown: )re");
    std::vector<std::string> out;
    // Held in a variable because the regex iterators point into it.
    const std::string s = file_text(host_log);
    for (std::sregex_iterator it(s.begin(), s.end(), shown), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

} // namespace e2e
