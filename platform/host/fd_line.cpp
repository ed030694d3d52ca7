#include "platform/host/fd_line.h"

#include <sys/ioctl.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vpc {

namespace {
// What the UART may send while the host takes nothing, before bytes are dropped: about nine
// seconds of a line at the nominal speed.
constexpr size_t kMaxKept = 1 << 20;
// Characters per read; the UART never has room for more.
} // namespace

void UniqueFd::reset(int f) {
    if (fd >= 0) ::close(fd);
    fd = f;
}

int poll_ms_until(uint64_t until) {
    const uint64_t now = host_monotonic_ns();
    if (now >= until) return 0;
    const uint64_t ms = (until - now + 999'999) / 1'000'000;
    return static_cast<int>(std::min<uint64_t>(ms, 60'000));
}

FdLine::FdLine(const LineSpec& spec, LineContext ctx, bool socket)
    : LineBackend(std::move(ctx)), spec_(spec), socket_(socket) {}

FdLine::~FdLine() {
    close_line();
}

void FdLine::adopt(int fd) {
    close_line();
    fd_ = fd;
    const int fl = fcntl(fd_, F_GETFL);
    if (fl >= 0) fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    hung_up_ = false;
    readable_ = true; // what came before the first poll is read without waiting for one
}

void FdLine::close_line() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    reading_ = false;
    writing_ = false;
}

std::string FdLine::describe() const {
    const std::string where = address();
    return where.empty() ? spec_.text : spec_.text + " (" + where + ")";
}

void FdLine::want_fds(std::vector<pollfd>& out, bool room) {
    if (fd_ < 0) return;
    short ev = 0;
    // Once the peer has hung up the descriptor reports it at every poll, so it is not asked
    // about again for reading: what is left is read at the line's own pace (deadline()).
    if (reading_ && room && !hung_up_) ev |= POLLIN;
    if (writing_ && output_pending() && !hung_up_) ev |= POLLOUT;
    if (ev) out.push_back(pollfd{fd_, ev, 0});
}

uint64_t FdLine::deadline(bool room) const {
    // After a hang-up the rest of the input (or its end) can be read at once, and so can
    // what poll has reported and bytes read from the descriptor that the UART had no room
    // for yet.
    return room && ((reading_ && (hung_up_ || readable_)) || in_pos_ < in_end_) ? 0 : kNever;
}

void FdLine::on_fd(const pollfd& p) {
    if (p.fd != fd_ || fd_ < 0) return;
    if (p.revents & POLLIN) readable_ = true;
    if (p.revents & POLLOUT) write_some();
    if (!(p.revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    // A hang-up: asking for writability again would only report it again.
    hung_up_ = true;
    int waiting = 0;
    const bool buffered = in_pos_ < in_end_;
    if (reading_ && !buffered && ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0)
        return; // the peer's last bytes are still to be taken: the end comes after them
    if (reading_ && !buffered) {
        // Nothing to read, so a read now finds the end (or the reason) without taking a
        // byte the UART has no room for; should some arrive after all, they are kept.
        const ssize_t r = ::read(fd_, in_, sizeof in_);
        if (r > 0) {
            in_pos_ = 0;
            in_end_ = static_cast<size_t>(r);
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            const int err = r == 0 ? 0 : errno;
            reading_ = false;
            input_ended(err);
        }
    }
}

size_t FdLine::decode(const uint8_t* raw, size_t n, RxByte* out) {
    for (size_t i = 0; i < n; ++i)
        out[i] = RxByte{raw[i], 0};
    return n;
}

size_t FdLine::do_read(RxByte* out, size_t max) {
    if (fd_ < 0) return 0;
    bool ended = false;
    int err = 0;
    if (in_pos_ == in_end_) {
        // One read takes what the kernel has (up to the buffer), so a stream costs one system
        // call per few kilobytes, not one per burst the UART has room for.
        in_pos_ = in_end_ = 0;
        // Only what poll said is readable is read: a read that would find nothing costs a
        // system call at every safe point that asks. After a hang-up the rest and the end
        // can be read at once.
        if (!reading_ || !(readable_ || hung_up_)) return 0;
        const ssize_t r = ::read(fd_, in_, sizeof in_);
        // A read that did not fill the buffer took all the kernel had: the next waits for
        // poll to report more.
        if (r < static_cast<ssize_t>(sizeof in_)) readable_ = false;
        if (r > 0) {
            in_end_ = static_cast<size_t>(r);
        } else if (r == 0) {
            ended = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ended = true;
            err = errno;
        }
    }
    const size_t take = std::min(max, in_end_ - in_pos_);
    const size_t n = decode(in_ + in_pos_, take, out);
    in_pos_ += take;
    if (ended) {
        reading_ = false;
        input_ended(err);
    }
    return n;
}

void FdLine::do_write(const uint8_t* p, size_t n) {
    if (!writing_ || fd_ < 0) return;
    if (out_.size() - out_pos_ + n > kMaxKept) {
        if (!overflow_logged_)
            note("the host takes no output: bytes the UART sends are dropped until it does");
        overflow_logged_ = true;
        return;
    }
    overflow_logged_ = false;
    out_.insert(out_.end(), p, p + n);
    write_some();
}

bool FdLine::write_some() {
    while (output_pending() && writing_) {
        const uint8_t* p = out_.data() + out_pos_;
        const size_t n = out_.size() - out_pos_;
        const ssize_t r =
            socket_ ? ::send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd_, p, n);
        if (r > 0) {
            out_pos_ += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        const int err = r < 0 ? errno : EIO;
        discard_output();
        output_failed(err);
        return false;
    }
    if (!output_pending()) {
        out_.clear();
        out_pos_ = 0;
    } else if (out_pos_ > (64u << 10)) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
        out_pos_ = 0;
    }
    return true;
}

void FdLine::discard_output() {
    out_.clear();
    out_pos_ = 0;
}

void FdLine::output_failed(int err) {
    if (writing_) note("writing to the line failed (%s): output stops", std::strerror(err));
    writing_ = false;
}

bool FdLine::flush_output(uint64_t until) {
    while (fd_ >= 0 && writing_ && output_pending()) {
        if (!write_some()) break;
        if (!output_pending()) break;
        pollfd p{fd_, POLLOUT, 0};
        const int ms = poll_ms_until(until);
        if (ms == 0) break;
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) break;
    }
    if (output_pending()) {
        note("%zu bytes the UART sent could not be written out at the end", out_.size() - out_pos_);
        discard_output();
        return false;
    }
    return true;
}

void FdLine::drain_socket(uint64_t until) {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_WR);
    size_t dropped = 0;
    while (reading_) {
        pollfd p{fd_, POLLIN, 0};
        const int ms = poll_ms_until(until);
        if (ms == 0) break;
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        uint8_t buf[4096];
        const ssize_t k = ::read(fd_, buf, sizeof buf);
        if (k > 0) {
            dropped += static_cast<size_t>(k);
        } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
            reading_ = false;
        }
    }
    if (dropped) note("%zu bytes from the peer arrived after the end and were not taken", dropped);
}

} // namespace vpc
