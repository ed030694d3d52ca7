// The terminal's end of a TCP connection to the picture host, for the host's tests: the
// protocol's steps, each wait bounded.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/host_clock.h"

namespace host_tests {

inline const std::string kHandshake = std::string("KQZ\x01") + "001ENA";

using testing_support::ms_now;

// The terminal's end of one connection, as the protocol has it, with a bound on every wait.
class SimTerminal {
public:
    explicit SimTerminal(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~SimTerminal() { hang_up(); }
    bool connected() const { return fd_ >= 0; }
    void hang_up() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& s) {
        return fd_ >= 0 &&
               ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // Sends as much of `s` as the line takes at once, waiting up to `timeout_ms` for room when
    // it takes none: the bytes taken, 0 when it took none in the time, -1 when the host has
    // closed the line.
    ssize_t send_some(const std::string& s, int timeout_ms) {
        if (fd_ < 0) return -1;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return 0;
        const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    // Exactly `n` bytes, or what came before the time was up or the host closed the line.
    std::string take(size_t n, int timeout_ms = 15000) {
        fill([&] { return buf_.size() >= n; }, timeout_ms);
        const std::string out = buf_.substr(0, std::min(n, buf_.size()));
        buf_.erase(0, out.size());
        return out;
    }
    // Everything up to and including `end`; empty when it did not come.
    std::string take_until(const std::string& end, int timeout_ms = 15000) {
        fill([&] { return buf_.find(end) != std::string::npos; }, timeout_ms);
        const size_t at = buf_.find(end);
        if (at == std::string::npos) return {};
        const std::string out = buf_.substr(0, at + end.size());
        buf_.erase(0, out.size());
        return out;
    }
    // True when the host closes the line within the time.
    bool closed_by_host(int timeout_ms = 15000) {
        fill([] { return false; }, timeout_ms);
        return eof_;
    }
    // The picture-ready handshake answered and the record read.
    std::string record() {
        if (take(10) != kHandshake) return {};
        send("KQZCONT");
        const std::string size = take(2);
        if (size.size() != 2) return {};
        const size_t field = static_cast<uint8_t>(size[0]) * 256u + static_cast<uint8_t>(size[1]);
        return size + take(field + 4);
    }
    // From the first handshake to the first record.
    std::string to_first_record() {
        if (take(10) != kHandshake) return {};
        send("KQZCONT");
        if (take_until("Q quit\r\n").empty()) return {};
        send("V");
        if (take(10) != kHandshake) return {};
        send("KQZCONT"); // the terminal's picture screen is up
        return record();
    }

private:
    template <typename F> void fill(F done, int timeout_ms) {
        const long long until = ms_now() + timeout_ms;
        while (!done() && !eof_ && fd_ >= 0) {
            const long long left = until - ms_now();
            if (left <= 0) return;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return;
            char b[8192];
            const ssize_t n = recv(fd_, b, sizeof b, 0);
            if (n <= 0) {
                eof_ = true;
                return;
            }
            buf_.append(b, static_cast<size_t>(n));
        }
    }
    int fd_ = -1;
    std::string buf_;
    bool eof_ = false;
};

} // namespace host_tests
