// Pictures for whole runs of the terminal against the picture host: image files the host
// serves, the records it makes of them (read back as the terminal reads them), a look at the
// whole picture window through a screendump, and what the host's log says it delivered.
#pragma once
#include <string>
#include <vector>

#include "support/image_files.h"
#include "support/record_reader.h"

#include "program_runner.h"

namespace e2e {

struct PictureFile {
    std::string path; // the image file the host is given
    std::string name; // the name the host's log gives it
    testing_support::ReadRecord record;
};

// Image files in `dir` whose records hold `rows` rows of 100 pixels each (1 to 120), in that
// order, with busy colours so that a palette of many entries is used; empty when a file or
// its record cannot be made.
std::vector<PictureFile> write_pictures(const Folder& dir, const std::vector<int>& rows);

// Whether the screen's picture window shows `r`: each pixel's colour, through a screendump
// written to `dump_path`, and a few pixels' palette indexes. "" when it does, else what
// differs.
std::string screen_problem(MonitorClient& m, const testing_support::ReadRecord& r,
                           const std::string& dump_path);

// The parts of that look: the screen as a screendump shows it (an image of 0 × 0 when the
// dump fails or is not of mode 13h), the window's colours in it against the record's, and
// the palette indexes of the first, a middle and the last pixel.
testing_support::RgbImage dump_screen(MonitorClient& m, const std::string& dump_path);
std::string window_problem(const testing_support::RgbImage& shot,
                           const testing_support::ReadRecord& r);
std::string index_problem(MonitorClient& m, const testing_support::ReadRecord& r);

// The names of the pictures the host's log says were shown, in order ("picture 2/4
// "p2.png" shown: ..."), over all its sessions.
std::vector<std::string> host_shown(const std::string& host_log);

// How many times `what` occurs in the file.
int count_in_file(const std::string& path, const std::string& what);

// The file's text.
std::string file_text(const std::string& path);

} // namespace e2e
