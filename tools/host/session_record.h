// --record FILE: the host's side of its first session written as a session file of the
// terminal's machine (platform/README.md, "Recording and replaying a session"), seen from the
// terminal: what the host sent is what the terminal's line delivered ("rx"), what it received
// is what the terminal sent ("tx"). The terminal replays it with PC_COM1=replay:FILE.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class HostRecording {
public:
    // Opens (truncates) `path` and writes the header; false with `error`.
    bool open(const std::string& path, const std::string& line, uint64_t now, std::string& error);
    ~HostRecording();

    void sent(const uint8_t* p, size_t n, uint64_t now) { bytes("rx", p, n, now); }
    void received(const uint8_t* p, size_t n, uint64_t now) { bytes("tx", p, n, now); }
    // The line is gone: the terminal sees its carrier drop.
    void hung_up(uint64_t now);
    // The host's exit code; the file is complete.
    void end(int code, uint64_t now);
    // The reason writing failed (told once by the caller), or empty.
    const std::string& failure() const { return failure_; }
    bool take_failure_news() {
        const bool news = !failure_.empty() && !told_;
        told_ = told_ || news;
        return news;
    }

private:
    void bytes(const char* dir, const uint8_t* p, size_t n, uint64_t now);
    void line(uint64_t now, const std::string& rest);
    void flush();

    int fd_ = -1;
    std::string path_, buf_, failure_;
    uint64_t start_ = 0;
    bool told_ = false;
};

} // namespace host
