// tcp:HOST:PORT (a connection made at start; with ,reconnect the start waits until it is
// made, and it is made again after a hang-up) and listen:[HOST:]PORT (a connection taken at
// start, and the next one after each hang-up, as a modem answers the next call). DCD, CTS and
// DSR are on while a peer is connected.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/fd_line.h"

namespace vpc {

namespace {

constexpr uint64_t kConnectTimeout = 10 * kNsPerSec;
// ,reconnect: the pause before the first try again, doubled after each failure up to the most.
constexpr uint64_t kFirstRetry = kNsPerSec / 4;
constexpr uint64_t kMostRetry = 5 * kNsPerSec;
// While the start waits for the first connection: the most between tries, and how often the
// wait is told again.
constexpr uint64_t kMostHoldRetry = kNsPerSec;
constexpr uint64_t kTellEvery = 5 * kNsPerSec;
constexpr uint64_t kDrainTime = kNsPerSec;
constexpr int kHoldMs = 100;

std::string address_of(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string local_address(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    return address_of(reinterpret_cast<sockaddr*>(&ss));
}

std::string peer_address(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    return address_of(reinterpret_cast<sockaddr*>(&ss));
}

// HOST:PORT, and for tcp: whether to connect again.
struct SocketOptions final : BackendOptions {
    std::string host;
    uint16_t port = 0;
    bool reconnect = false;
    std::string summary() const override {
        return "host " + host + ", port " + std::to_string(port) + (reconnect ? ", reconnect" : "");
    }
};

// HOST:PORT, with an IPv6 host in brackets ([::1]:23). `need_host`: tcp, where the host
// cannot be left out (listen defaults to 127.0.0.1, and takes port 0 for any free one).
bool parse_host_port(const std::string& kind, const std::string& s, bool need_host,
                     SocketOptions& out, std::string& error) {
    std::string host;
    std::string port;
    if (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') {
            error = kind + ": an IPv6 address goes in brackets before the port, as in " + kind +
                    ":[::1]:2323";
            return false;
        }
        host = s.substr(1, close - 1);
        port = s.substr(close + 2);
    } else {
        const size_t colon = s.rfind(':');
        if (colon == std::string::npos) {
            port = s;
        } else {
            host = s.substr(0, colon);
            port = s.substr(colon + 1);
            if (host.find(':') != std::string::npos) {
                error = kind + ": an IPv6 address goes in brackets, as in " + kind + ":[::1]:2323";
                return false;
            }
        }
    }
    if (need_host && (host.empty() || port.empty())) {
        error = "tcp: needs HOST:PORT, as in tcp:localhost:2323";
        return false;
    }
    if (!need_host && port.empty()) {
        error = "listen: needs a port, as in listen:2323 or listen:0.0.0.0:2323";
        return false;
    }
    uint64_t p = 0;
    const uint64_t lo = need_host ? 1 : 0;
    if (!parse_line_number(port, lo, 65535, p)) {
        error =
            kind + ": port '" + port + "' is not a number from " + std::to_string(lo) + " to 65535";
        return false;
    }
    if (!need_host && host.empty()) host = "127.0.0.1";
    out.host = host;
    out.port = static_cast<uint16_t>(p);
    return true;
}

struct AddrList {
    addrinfo* list = nullptr;
    ~AddrList() {
        if (list) freeaddrinfo(list);
    }
    // The stream addresses of the line's HOST:PORT; getaddrinfo's result.
    int resolve(const SocketOptions& where, int flags) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = flags | AI_NUMERICSERV;
        const std::string port = std::to_string(where.port);
        return getaddrinfo(where.host.c_str(), port.c_str(), &hints, &list);
    }
};

std::string host_port_text(const SocketOptions& s) {
    const bool v6 = s.host.find(':') != std::string::npos;
    return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

class SocketLine : public FdLine {
public:
    SocketLine(const LineSpec& spec, LineContext ctx, const SocketOptions& where)
        : FdLine(spec, std::move(ctx), true), where_(where) {}

protected:
    // The connection is there: the carrier comes on.
    void connected(int fd) {
        adopt(fd);
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connected_ = reading_ = writing_ = true;
    }

    ModemLines do_lines() override { return {connected_, connected_, connected_, false}; }

    void input_ended(int err) override {
        drop(err ? std::string("the connection failed (") + std::strerror(err) + ")"
                 : "the peer closed the connection");
    }

    void output_failed(int err) override {
        reading_ = false;
        drop(std::string("the connection failed (") + std::strerror(err) + ")");
    }

    void do_finish(uint64_t max_ns) override {
        if (fd_ < 0) return;
        flush_output(host_monotonic_ns() + max_ns);
        // The peer gets an end of file, and what it still sends is read so that it sees an
        // orderly close rather than a reset.
        drain_socket(host_monotonic_ns() + kDrainTime);
        close_line();
        connected_ = false;
    }

    const SocketOptions where_; // HOST:PORT as given
    bool connected_ = false;

    // The peer is gone: the carrier drops, and what was kept for it is lost.
    virtual void dropped() {}

private:
    void drop(const std::string& why) {
        if (connected_) note("carrier off: %s", why.c_str());
        connected_ = false;
        writing_ = false;
        discard_output();
        dropped();
    }
};

class TcpLine final : public SocketLine {
public:
    using SocketLine::SocketLine;

    void start(const Hold& hold) override {
        const int g = addresses_.resolve(where_, 0);
        if (g != 0)
            fail("cannot find the host " + where_.host + " (" + gai_strerror(g) +
                 "): correct the host in tcp:HOST:PORT");
        std::string why;
        if (connect_at_start(hold, why)) return;
        if (!where_.reconnect)
            fail("cannot connect to " + host_port_text(where_) + " (" + why +
                 "): start the peer first, correct tcp:HOST:PORT, or add ,reconnect");
        // ,reconnect: the program's start waits for the first connection, as it does for
        // listen:'s first peer, so that the program finds its carrier. The wait is told at the
        // first try and then every few seconds; the hold lets a termination signal end it.
        uint64_t told = host_monotonic_ns();
        announce_wait(why);
        uint64_t pause = 0;
        for (;;) {
            pause = pause == 0 ? kFirstRetry : std::min(pause * 2, kMostHoldRetry);
            const uint64_t until = host_monotonic_ns() + pause;
            for (int ms; (ms = poll_ms_until(until)) > 0;) {
                poll(nullptr, 0, std::min(kHoldMs, ms));
                if (hold) hold();
            }
            if (connect_at_start(hold, why)) return;
            if (host_monotonic_ns() - told >= kTellEvery) {
                told = host_monotonic_ns();
                announce_wait(why);
            }
        }
    }

    std::string address() const override { return peer_; }

    void want_fds(std::vector<pollfd>& out, bool room) override {
        if (trying_.fd >= 0)
            out.push_back(pollfd{trying_.fd, POLLOUT, 0});
        else
            SocketLine::want_fds(out, room);
    }

    void on_fd(const pollfd& p) override {
        if (trying_.fd < 0 || p.fd != trying_.fd) {
            SocketLine::on_fd(p);
            return;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(trying_.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == EINPROGRESS) return;
        if (err == 0) {
            now_connected(trying_.release());
            return;
        }
        trying_.reset();
        try_again_later(std::strerror(err));
    }

    uint64_t deadline(bool room) const override {
        const uint64_t own = SocketLine::deadline(room);
        return next_try_ != kNever ? std::min(own, next_try_) : own;
    }

protected:
    ModemLines do_lines() override {
        // The machine looks at the lines at the line's deadline: the moment to try again.
        if (next_try_ != kNever && ctx_.clock.now() >= next_try_) try_now();
        return SocketLine::do_lines();
    }

    void dropped() override {
        if (!where_.reconnect || finishing_) return;
        pause_ = 0;
        try_again_later("the peer hung up");
    }

    void do_finish(uint64_t max_ns) override {
        finishing_ = true;
        next_try_ = kNever;
        trying_.reset();
        SocketLine::do_finish(max_ns);
    }

private:
    // One try at each of the host's addresses, for at most kConnectTimeout in all, holding at
    // least every 100 ms. False with the last reason when none took the connection.
    bool connect_at_start(const Hold& hold, std::string& why) {
        ++tries_;
        why = "no address";
        const uint64_t until = host_monotonic_ns() + kConnectTimeout;
        for (addrinfo* a = addresses_.list; a; a = a->ai_next) {
            UniqueFd s(socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              a->ai_protocol));
            if (s.fd < 0) {
                why = std::strerror(errno);
                continue;
            }
            int err = connect(s.fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
            while (err == EINPROGRESS || err == EINTR) {
                pollfd p{s.fd, POLLOUT, 0};
                const int ms = std::min(kHoldMs, poll_ms_until(until));
                if (ms == 0) {
                    err = ETIMEDOUT;
                    break;
                }
                if (poll(&p, 1, ms) > 0) {
                    socklen_t len = sizeof err;
                    getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    break;
                }
                if (hold) hold();
            }
            if (err == 0) {
                now_connected(s.release());
                return true;
            }
            why = std::strerror(err);
        }
        return false;
    }

    void announce_wait(const std::string& why) {
        announce("waiting for " + host_port_text(where_) + " (try " + std::to_string(tries_) +
                 ": " + why + "); the program starts once it connects; Ctrl-C ends the wait");
    }

    void now_connected(int fd) {
        connected(fd);
        peer_ = peer_address(fd_);
        if (tries_ > 1)
            note("connected to %s (%s) at try %u", peer_.c_str(), spec_.text.c_str(), tries_);
        else
            note("connected to %s (%s)", peer_.c_str(), spec_.text.c_str());
        tries_ = 0;
        next_try_ = kNever;
        pause_ = 0;
    }

    void try_again_later(const std::string& why) {
        pause_ = pause_ == 0 ? kFirstRetry : std::min(pause_ * 2, kMostRetry);
        next_try_ = ctx_.clock.now() + pause_;
        note("cannot connect to %s (%s): trying again in %.2f s", host_port_text(where_).c_str(),
             why.c_str(), static_cast<double>(pause_) / kNsPerSec);
    }

    // One try, without blocking: the connection completes (or fails) at a later poll.
    void try_now() {
        next_try_ = kNever;
        ++tries_;
        if (!addresses_.list) return;
        if (!next_address_) next_address_ = addresses_.list;
        const addrinfo* a = next_address_;
        next_address_ = a->ai_next;
        UniqueFd s(
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (s.fd < 0) {
            try_again_later(std::strerror(errno));
            return;
        }
        const int err = connect(s.fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (err == 0) {
            now_connected(s.release());
        } else if (err == EINPROGRESS) {
            trying_.reset(s.release());
        } else {
            try_again_later(std::strerror(err));
        }
    }

    AddrList addresses_;
    const addrinfo* next_address_ = nullptr;
    UniqueFd trying_;            // a connection being made
    uint64_t next_try_ = kNever; // the machine's time of the next try
    uint64_t pause_ = 0;
    unsigned tries_ = 0; // tries since the last connection, for the log
    bool finishing_ = false;
    std::string peer_;
};

class ListenLine final : public SocketLine {
public:
    using SocketLine::SocketLine;

    void start(const Hold& hold) override {
        AddrList ai;
        const int g = ai.resolve(where_, AI_PASSIVE);
        if (g != 0)
            fail("cannot find the address " + where_.host + " to listen on (" + gai_strerror(g) +
                 "): correct listen:[HOST:]PORT");
        UniqueFd l;
        std::string why = "no address";
        for (addrinfo* a = ai.list; a && l.fd < 0; a = a->ai_next) {
            UniqueFd s(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
            if (s.fd < 0) {
                why = std::strerror(errno);
                continue;
            }
            const int one = 1;
            setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (bind(s.fd, a->ai_addr, a->ai_addrlen) != 0 || listen(s.fd, 1) != 0) {
                why = std::strerror(errno);
                if (errno == EADDRINUSE) why += ": pick another port, or listen:0 for any free one";
                if (errno == EACCES) why += ": ports below 1024 need privileges, pick another";
                continue;
            }
            l.reset(s.release());
        }
        if (l.fd < 0) fail("cannot listen on " + host_port_text(where_) + " (" + why + ")");
        local_ = local_address(l.fd);
        announce("waiting for a connection on " + local_ + " (" + spec_.text +
                 "); the program starts once a peer connects");
        for (;;) {
            pollfd p{l.fd, POLLIN, 0};
            const int r = poll(&p, 1, kHoldMs);
            if (r < 0 && errno != EINTR)
                fail(std::string("waiting for a connection failed (") + std::strerror(errno) + ")");
            if (r > 0 && take_call(l.fd)) {
                listener_.reset(l.release()); // kept for the next call after a hang-up
                return;
            }
            if (hold) hold();
        }
    }

    std::string address() const override { return local_; }

    // While no peer is connected the listening socket is watched for the next one.
    void want_fds(std::vector<pollfd>& out, bool room) override {
        if (hung_up_call_) {
            // What the last peer left unread goes with it; the next one starts afresh.
            hung_up_call_ = false;
            close_line();
        }
        SocketLine::want_fds(out, room);
        if (!connected_ && fd_ < 0 && listener_.fd >= 0)
            out.push_back(pollfd{listener_.fd, POLLIN, 0});
    }

    void on_fd(const pollfd& p) override {
        if (listener_.fd >= 0 && p.fd == listener_.fd) {
            if ((p.revents & POLLIN) && !connected_ && fd_ < 0) take_call(listener_.fd);
            return;
        }
        SocketLine::on_fd(p);
    }

protected:
    void dropped() override {
        // Closed at the next poll, outside the read or write that found the end.
        hung_up_call_ = true;
        if (listener_.fd >= 0) note("waiting for the next connection on %s", local_.c_str());
    }

    void do_finish(uint64_t max_ns) override {
        listener_.reset();
        SocketLine::do_finish(max_ns);
    }

private:
    bool take_call(int l) {
        const int c = accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) return false;
        connected(c);
        note("connected from %s on %s", peer_address(fd_).c_str(), local_.c_str());
        return true;
    }

    UniqueFd listener_;
    bool hung_up_call_ = false;
    std::string local_;
};

} // namespace

const LineKind& tcp_line_kind() {
    static const LineKind kind = {
        .name = "tcp",
        .synopsis = "tcp:HOST:PORT",
        .prefix = "tcp:",
        .options = {{"reconnect", "reconnect", " (listen: takes the next peer by itself)"}},
        .example = "tcp:localhost:7000",
        .example_what = "connect; ,reconnect waits for the host",
        .parse =
            [](const std::string& target, const std::vector<std::string>& options,
               std::shared_ptr<const BackendOptions>& out, std::string& error) {
                auto o = std::make_shared<SocketOptions>();
                if (!parse_host_port("tcp", target, true, *o, error)) return false;
                o->reconnect = has_line_option(options, "reconnect");
                out = std::move(o);
                return true;
            },
        .make = [](const LineSpec& spec, const LineContext& ctx) -> std::unique_ptr<LineBackend> {
            return std::make_unique<TcpLine>(spec, ctx, own_options<SocketOptions>(spec, ctx));
        },
    };
    return kind;
}

const LineKind& listen_line_kind() {
    static const LineKind kind = {
        .name = "listen",
        .synopsis = "listen:[HOST:]PORT",
        .prefix = "listen:",
        .example = "listen:7000",
        .example_what = "wait for a host to connect to port 7000",
        .parse =
            [](const std::string& target, const std::vector<std::string>&,
               std::shared_ptr<const BackendOptions>& out, std::string& error) {
                auto o = std::make_shared<SocketOptions>();
                if (!parse_host_port("listen", target, false, *o, error)) return false;
                out = std::move(o);
                return true;
            },
        .make = [](const LineSpec& spec, const LineContext& ctx) -> std::unique_ptr<LineBackend> {
            return std::make_unique<ListenLine>(spec, ctx, own_options<SocketOptions>(spec, ctx));
        },
    };
    return kind;
}

} // namespace vpc
