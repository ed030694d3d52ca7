// The common part of every backend whose wire is one host descriptor (a socket, a pty master,
// a serial device): non-blocking reads of at most what the UART can take, output kept in user
// space until the descriptor is writable, and the end of the input.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/line_backend.h"

namespace vpc {

class FdLine : public LineBackend {
public:
    uint64_t deadline(bool room) const override;
    void want_fds(std::vector<pollfd>& out, bool room) override;
    void on_fd(const pollfd& p) override;
    std::string describe() const override;

protected:
    // `socket`: writes use send() without SIGPIPE.
    FdLine(const LineSpec& spec, LineContext ctx, bool socket);
    ~FdLine() override;

    size_t do_read(RxByte* out, size_t max) override;
    void do_write(const uint8_t* p, size_t n) override;

    // Reading found the end of file (`err` 0) or failed with `err`; reading_ is already off.
    virtual void input_ended(int err) = 0;
    // Writing failed with `err` (EPIPE, ECONNRESET, EIO). The default stops the output.
    virtual void output_failed(int err);
    // Turns raw bytes into characters (at most one per raw byte); the default copies them.
    virtual size_t decode(const uint8_t* raw, size_t n, RxByte* out);

    // Takes `fd` as the line's descriptor and makes it non-blocking.
    void adopt(int fd);
    void close_line();
    // Writes what is kept until all is out or host time `until`. True when nothing is left.
    bool flush_output(uint64_t until);
    // Shuts a socket down for writing, then reads it to its end (discarding) until `until`.
    void drain_socket(uint64_t until);
    bool output_pending() const { return out_pos_ < out_.size(); }
    void discard_output();

    const LineSpec spec_;
    int fd_ = -1;
    bool reading_ = false;  // asking for input: off after end of file or an error
    bool writing_ = false;  // output goes out: off while nothing is connected
    bool hung_up_ = false;  // poll reported a hang-up: do not ask for writability
    bool readable_ = false; // poll reported input that no read has taken all of yet

private:
    // Non-blocking writes until the kernel takes no more; false after a hard error.
    bool write_some();

    bool socket_;
    std::vector<uint8_t> out_;
    size_t out_pos_ = 0;
    // Bytes read from the descriptor and not yet taken by the UART.
    uint8_t in_[4096];
    size_t in_pos_ = 0, in_end_ = 0;
    bool overflow_logged_ = false;
};

// A descriptor closed when it goes out of scope (a listening socket, the ends of a pipe).
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    void reset(int f = -1);
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Milliseconds from now to host time `until`, rounded up, for poll(); 0 when past.
int poll_ms_until(uint64_t until);

} // namespace vpc
