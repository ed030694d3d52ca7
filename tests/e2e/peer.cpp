/*
 * Plays the far end of a serial line over loopback TCP, one connection at a time: the constructor
 * listens, then come accept, send and receive. Waits for a connection or for bytes are bounded by
 * poll. The listening socket outlives close_connection, so a test can drop the line and accept
 * again.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/host_clock.h"

namespace e2e {

using testing_support::ms_now;

TcpPeer::TcpPeer() : TcpPeer(0) {}

TcpPeer::TcpPeer(uint16_t port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets a port be bound again while closed connections on it are still in TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 1) != 0)
        return;
    socklen_t len = sizeof a;
    // With port 0 the kernel picks the number, so it is read back; after a failed bind or listen,
    // port_ stays 0.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

TcpPeer::~TcpPeer() {
    close_connection();
    if (listen_fd_ >= 0) close(listen_fd_);
}

bool TcpPeer::accept(int timeout_ms) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
}

bool TcpPeer::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // The socket may take a part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed
        // line into false instead of SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string TcpPeer::receive(size_t count, int timeout_ms) {
    const long long until = ms_now() + timeout_ms;
    while (pending_.size() < count) {
        const long long left = until - ms_now();
        if (left <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break; // the terminal closed the line
        pending_.append(buf, static_cast<size_t>(n));
    }
    // A read may bring more than was asked: with count 5 and 8 bytes in, 5 are returned and 3 wait
    // in pending_ for the next call.
    const size_t take = std::min(count, pending_.size());
    std::string out = pending_.substr(0, take);
    pending_.erase(0, take);
    return out;
}

void TcpPeer::close_connection() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

} // namespace e2e
