#include "platform/board/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vpc {

namespace {
// True also when nothing is there (yet).
bool names_a_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}
} // namespace

int open_regular_file(const std::string& path, int flags, int& error, unsigned mode) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        // A FIFO with no reader refuses a writer (ENXIO), a directory a writer (EISDIR): say
        // what the path is rather than what open() made of it.
        const int err = errno;
        error = names_a_regular_file(path) ? err : kNotRegularFile;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = kNotRegularFile;
        ::close(fd);
        return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    error = 0;
    return fd;
}

std::string open_error_text(int error) {
    return error == kNotRegularFile ? "not a regular file" : std::strerror(error);
}

} // namespace vpc
