// Host files that the machine opens on its own thread (fonts, DOS files, screendumps). The
// open never waits: a FIFO whose other side is not there would hold the whole machine in
// open(). Only regular files are taken; a FIFO, a device, a directory or a socket is refused,
// so that nothing reads without end or blocks later.
#pragma once
#include <string>

namespace vpc {

// `error` after a refusal: the path names something other than a regular file.
constexpr int kNotRegularFile = -1;

// Opens `path` with `flags` (as for open(2); the descriptor is close-on-exec and blocking once
// open) and `mode` for a file it creates. Returns the descriptor, or -1 with `error` set to
// errno or to kNotRegularFile.
int open_regular_file(const std::string& path, int flags, int& error, unsigned mode = 0666);

// `error` as words for a message: "not a regular file", or the system's text.
std::string open_error_text(int error);

} // namespace vpc
