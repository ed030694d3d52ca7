/*
 * Opens image files by path and reads them whole, within a size limit. open_image_file does the
 * refusing and hands an open descriptor to its caller, who must close it; read_image_file builds
 * on it and takes the size it reports as the most it will read. Each failure after opening closes
 * the descriptor and leaves a message.
 */
#include "tools/host/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/host/picture.h"

namespace host {

namespace {

// Called once S_ISREG has failed, so a regular file has no case here.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

} // namespace

int open_image_file(const std::string& path, uint64_t& size, std::string& error) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none comes.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::string("cannot open it (") + std::strerror(errno) + ")";
        return -1;
    }
    struct stat st {};
    // The checks look at the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        // The text is made before close, which may change errno.
        error = std::string("cannot look at it (") + std::strerror(errno) + ")";
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::string("it is ") + kind_of(st.st_mode) +
                ", not a regular file; give image files or folders of them";
        close(fd);
        return -1;
    }
    if (st.st_size <= 0) {
        error = "the file is empty";
        close(fd);
        return -1;
    }
    size = static_cast<uint64_t>(st.st_size);
    if (size > kMaxFileBytes) {
        error = "the file is " + std::to_string(size) + " bytes, more than the " +
                std::to_string(kMaxFileBytes >> 20) +
                " MiB the host reads: no picture it takes is so large";
        close(fd);
        return -1;
    }
    // Regular files never block; reads need not wait on the flag either way.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool read_image_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    uint64_t size = 0;
    const int fd = open_image_file(path, size, error);
    if (fd < 0) return false;
    // What fstat gave, and no more should the file grow meanwhile.
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    // read may return less than asked, so each round goes on from `got`; an interrupted call is
    // simply repeated.
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break; // the file shrank
        } else if (errno != EINTR) {
            error = std::string("cannot read it (") + std::strerror(errno) + ")";
            close(fd);
            return false;
        }
    }
    close(fd);
    // Drops the zero bytes that resize put in place of data that never came.
    bytes.resize(got);
    if (bytes.empty()) {
        error = "the file is empty";
        return false;
    }
    return true;
}

} // namespace host
