/*
 * Turns a session's traffic into JSON lines, each stamped with the time since open(), and gathers
 * them in memory before writing them to the file. Traffic, modem changes and the exit code all
 * pass through line(), which appends to the buffer that flush() empties. The first write error is
 * kept in failure_, and from then on both line() and flush() do nothing more to the file.
 */
#include "tools/host/session_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

constexpr size_t kFlushAt = 64 * 1024;

// A JSON string of `s`, which holds printable text.
std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        // Control characters are dropped, since JSON does not allow them raw inside a string.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        q += c;
    }
    return q + "\"";
}

} // namespace

bool HostRecording::open(const std::string& path, const std::string& line_text, uint64_t now,
                         std::string& error) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) {
        error = "--record " + path + ": cannot write it (" + std::strerror(errno) +
                "): give a file in a folder you can write to";
        return false;
    }
    path_ = path;
    start_ = now;
    // The header is only buffered here, so a full disk shows up later in failure(), not as a false
    // result from open().
    buf_ = "{\"vistrel_session\":1,\"side\":\"host\",\"program\":\"vistrel-host\",\"lines\":"
           "{\"COM1\":{\"setting\":" +
           quoted(line_text) + ",\"uart\":\"16550a\",\"pace\":false,\"speed\":1152000}}}\n";
    line(now, ",\"port\":\"COM1\",\"modem\":\"dcd cts dsr\"");
    return true;
}

HostRecording::~HostRecording() {
    flush();
    if (fd_ >= 0) ::close(fd_);
}

void HostRecording::bytes(const char* dir, const uint8_t* p, size_t n, uint64_t now) {
    static const char kDigits[] = "0123456789abcdef";
    // Two digits per byte, high half first: 0x4B becomes "4b".
    std::string hex(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        hex[2 * i] = kDigits[p[i] >> 4];
        hex[2 * i + 1] = kDigits[p[i] & 15];
    }
    line(now, std::string(",\"port\":\"COM1\",\"") + dir + "\":\"" + hex + "\"");
}

void HostRecording::hung_up(uint64_t now) {
    line(now, ",\"port\":\"COM1\",\"modem\":\"\"");
}

void HostRecording::end(int code, uint64_t now) {
    line(now, ",\"end\":" + std::to_string(code));
    flush();
}

void HostRecording::line(uint64_t now, const std::string& rest) {
    if (fd_ < 0 || !failure_.empty()) return;
    // A time before start_ is written as 0, because the unsigned subtraction would wrap to a huge
    // value.
    buf_ += "{\"t\":" + std::to_string(now > start_ ? now - start_ : 0) + rest + "}\n";
    if (buf_.size() >= kFlushAt) flush();
}

void HostRecording::flush() {
    size_t at = 0;
    // A short write goes on from `at`, and an interrupted one is retried. A write that returns 0
    // counts as EIO, so the loop cannot spin.
    while (fd_ >= 0 && failure_.empty() && at < buf_.size()) {
        const ssize_t w = ::write(fd_, buf_.data() + at, buf_.size() - at);
        if (w > 0)
            at += static_cast<size_t>(w);
        else if (w < 0 && errno == EINTR)
            continue;
        else
            failure_ = "--record " + path_ + ": cannot write it (" +
                       std::strerror(w < 0 ? errno : EIO) +
                       "): the recording stops here and is incomplete; the session goes on";
    }
    buf_.clear();
}

} // namespace host
