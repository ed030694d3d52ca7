/*
 * Sends the platform's messages to a log file or to standard error, and keeps back what is meant
 * for standard error while a display owns the terminal. line() and to_host_stderr() append to the
 * same buffer between hold() and release(), so both kinds of text come out in the order they were
 * produced. A log that goes to a file is written at once, held or not.
 */
#include "platform/board/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdarg>

namespace vpc {

void Log::open(const std::string& path) {
    if (!path.empty()) {
        // Without blocking: a FIFO that nobody reads refuses at once instead of holding the
        // boot; a file that opens is then written as usual.
        const int fd = ::open(
            path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        int err = errno;
        if (fd >= 0) {
            const int fl = fcntl(fd, F_GETFL);
            if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
            f_ = fdopen(fd, "a");
            err = errno;
            if (!f_) ::close(fd);
        }
        if (f_) {
            own_ = true;
            // Line buffering puts each message in the file at its newline, not at exit.
            setvbuf(f_, nullptr, _IOLBF, 0);
            return;
        }
        std::fprintf(stderr, "pc: cannot open PC_LOG file %s (%s); logging to standard error\n",
                     path.c_str(), std::strerror(err));
    }
    f_ = stderr;
}

Log::~Log() {
    release();
    if (own_ && f_) std::fclose(f_);
}

void Log::line(const char* fmt, ...) {
    if (!f_) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // A message longer than 1023 characters is cut here.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (holding_ && f_ == stderr) {
        held_ += "pc: ";
        held_ += buf;
        held_ += '\n';
        return;
    }
    std::fprintf(f_, "pc: %s\n", buf);
}

void Log::to_host_stderr(const char* data, size_t n) {
    if (holding_) {
        held_.append(data, n);
        return;
    }
    std::fflush(stderr);
    (void)!::write(2, data, n);
}

void Log::hold() {
    std::fflush(stderr);
    holding_ = true;
}

void Log::release() {
    if (!holding_) return;
    holding_ = false;
    std::fflush(stderr);
    size_t done = 0;
    // write() may take only part of the text, so the loop continues from `done`; on an error the
    // rest is dropped.
    while (done < held_.size()) {
        const ssize_t w = ::write(2, held_.data() + done, held_.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    held_.clear();
}

} // namespace vpc
