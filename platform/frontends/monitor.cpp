// The monitor's socket and connections: a listening AF_UNIX socket of mode 0600, clients read
// and written without ever blocking the program thread.
#include "platform/frontends/monitor.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/board/machine.h"
#include "platform/frontends/monitor_impl.h"

namespace vpc {

namespace {
// Received requests not yet answered, held before reading stops: room for a few of the
// longest.
constexpr size_t kMaxInput = 4 * kMonitorMaxLine;
constexpr uint64_t kExitFlushNs = 1'000'000'000; // how long the end waits for slow readers

std::string errno_text() {
    return std::strerror(errno);
}

// Whether something still listens on the socket file at `addr`: a running machine owns it.
bool socket_in_use(const sockaddr_un& addr) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const int rc = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const bool in_use = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(probe);
    return in_use;
}
} // namespace

Monitor::Monitor(Machine& m, const std::string& path) : impl_(std::make_unique<Impl>(m)) {
    impl_->open_socket(path);
}

Monitor::~Monitor() {
    for (auto& c : impl_->clients)
        close(c.fd);
    if (impl_->listen_fd >= 0) {
        close(impl_->listen_fd);
        // Remove the socket file only while it is still the one this monitor made.
        struct stat st {};
        if (lstat(impl_->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_ino == impl_->socket_ino)
            unlink(impl_->path.c_str());
    }
}

void Monitor::Impl::open_socket(const std::string& spec) {
    path = spec.rfind("unix:", 0) == 0 ? spec.substr(5) : spec;
    if (path.empty()) throw BootError("PC_MONITOR needs a socket path: PC_MONITOR=unix:PATH");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        throw BootError("PC_MONITOR: the socket path " + path + " is too long (at most " +
                        std::to_string(sizeof addr.sun_path - 1) + " bytes)");
    std::memcpy(addr.sun_path, path.data(), path.size());

    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            throw BootError("PC_MONITOR: " + path +
                            " exists and is not a socket: remove it or choose another path");
        if (socket_in_use(addr))
            throw BootError("PC_MONITOR: " + path +
                            " is in use by a running machine: choose another path");
        unlink(path.c_str()); // left behind by a machine that ended without cleaning up
    }

    listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) throw BootError("PC_MONITOR: cannot make a socket: " + errno_text());
    const auto fail = [&](const char* what) {
        const std::string why = errno_text();
        close(listen_fd);
        listen_fd = -1;
        throw BootError("PC_MONITOR: cannot " + std::string(what) + " " + path + ": " + why);
    };
    if (bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0)
        fail("create the socket");
    // Nobody can connect before listen(), so tightening the mode here leaves no window in
    // which another user could get in (umask would touch the whole process).
    if (chmod(path.c_str(), 0600) < 0 || lstat(path.c_str(), &st) < 0) {
        unlink(path.c_str());
        fail("set the mode of");
    }
    socket_ino = st.st_ino;
    if (listen(listen_fd, 16) < 0) {
        unlink(path.c_str());
        fail("listen on");
    }
    m.log.line("monitor listening on %s", path.c_str());
}

void Monitor::Impl::accept_all() {
    for (;;) {
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                m.log.line("monitor: accept failed: %s", errno_text().c_str());
            return;
        }
        if (clients.size() >= kMonitorMaxClients) {
            const std::string e = monitor::error_line("too many monitor clients (at most " +
                                                      std::to_string(kMonitorMaxClients) + ")");
            (void)!send(fd, e.data(), e.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            close(fd);
            continue;
        }
        MonitorClient c;
        c.fd = fd;
        clients.push_back(std::move(c));
    }
}

void Monitor::Impl::read_some(MonitorClient& c) {
    if (c.in_pos > 0) {
        c.in.erase(0, c.in_pos);
        c.in_pos = 0;
    }
    char buf[16384];
    while (!c.eof && c.in.size() < kMaxInput) {
        const size_t room = std::min(sizeof buf, kMaxInput - c.in.size());
        const ssize_t n = recv(c.fd, buf, room, MSG_DONTWAIT);
        if (n > 0) {
            c.in.append(buf, static_cast<size_t>(n));
            // A read that left room took all there was: what comes later (or the end) is
            // reported by the next poll, without a read now that can only fail.
            if (static_cast<size_t>(n) < room) break;
        } else if (n == 0) {
            c.eof = true;
        } else if (errno == EINTR) {
            continue;
        } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;
            break;
        }
    }
}

void Monitor::Impl::flush(MonitorClient& c) {
    while (!c.dead && !c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;
            break;
        }
    }
}

// Closes the clients that are gone, and those that have hung up with nothing left to do.
void Monitor::Impl::sweep() {
    std::erase_if(clients, [](const MonitorClient& c) {
        const bool done = c.eof && c.in_pos >= c.in.size() && !c.wait && c.out.empty();
        if (c.dead || done) close(c.fd);
        return c.dead || done;
    });
}

bool Monitor::Impl::any_backlog() const {
    return std::any_of(clients.begin(), clients.end(),
                       [](const MonitorClient& c) { return c.has_backlog(); });
}

// The end: what clients sent is answered, a serve at a time as their sockets take the
// replies, until everything is out or `ns` has passed. A client that takes nothing keeps
// the end waiting for no longer than that.
void Monitor::Impl::drain_bounded(uint64_t ns) {
    const uint64_t end = host_monotonic_ns() + ns;
    for (;;) {
        serve_all(m.now());
        std::vector<pollfd> fds;
        for (const auto& c : clients)
            if (!c.dead && !c.out.empty()) fds.push_back({c.fd, POLLOUT, 0});
        const bool backlog = any_backlog();
        const uint64_t t = host_monotonic_ns();
        if ((fds.empty() && !backlog) || t >= end) return;
        if (fds.empty()) continue;
        // With requests still to answer, only look at what the sockets took.
        const uint64_t wait = backlog ? 0 : end - t;
        timespec ts{static_cast<time_t>(wait / kNsPerSec), static_cast<long>(wait % kNsPerSec)};
        if (ppoll(fds.data(), fds.size(), &ts, nullptr) < 0 && errno != EINTR) return;
    }
}

void Monitor::want_fds(std::vector<pollfd>& out) {
    impl_->sweep();
    out.push_back({impl_->listen_fd, POLLIN, 0});
    for (const auto& c : impl_->clients) {
        short ev = 0;
        if (!c.eof && !c.held() && c.in.size() - c.in_pos < kMaxInput) ev |= POLLIN;
        if (!c.out.empty()) ev |= POLLOUT;
        // Even with nothing asked for, poll reports the hang-up of a waiting client.
        out.push_back({c.fd, ev, 0});
    }
    impl_->ask_serve_when_due(impl_->m.now());
}

void Monitor::on_fd(const pollfd& p) {
    if (p.fd == impl_->listen_fd) {
        if (p.revents & POLLIN) impl_->accept_all();
        return;
    }
    auto it = std::find_if(impl_->clients.begin(), impl_->clients.end(),
                           [&](const MonitorClient& c) { return c.fd == p.fd && !c.dead; });
    if (it == impl_->clients.end()) return;
    MonitorClient& c = *it;
    if (p.revents & POLLIN) {
        impl_->read_some(c);
        // A whole request, the end of the requests, or one too long to wait for.
        if (c.eof || c.in.size() > kMonitorMaxLine ||
            c.in.find('\n', c.in_pos) != std::string::npos)
            impl_->m.monitor_ready();
    }
    // A hang-up means the peer has closed both ways: nothing written can reach it.
    if (p.revents & (POLLERR | POLLNVAL | POLLHUP)) {
        c.dead = true;
        return;
    }
    if (p.revents & POLLOUT) {
        const bool was_held = c.held();
        impl_->flush(c);
        if (was_held && !c.held()) impl_->m.monitor_ready(); // the socket took enough to go on
    }
}

void Monitor::advance(uint64_t now) {
    impl_->ask_serve_when_due(now);
}

uint64_t Monitor::deadline() const {
    return impl_->wake_time();
}

void Monitor::serve() {
    impl_->serve_all(impl_->m.now());
}

void Monitor::program_exited(int code) {
    Impl& d = *impl_;
    d.exited = true;
    d.exit_code = code;
    // What clients sent up to the end is answered against the final screen.
    d.accept_all();
    for (auto& c : d.clients)
        if (!c.dead) d.read_some(c);
    d.drain_bounded(kExitFlushNs);
}

void Monitor::set_mouse(MouseInput* mouse) {
    impl_->mouse = mouse;
}

size_t Monitor::queued_replies() const {
    size_t most = 0;
    for (const auto& c : impl_->clients)
        most = std::max(most, c.out.size());
    return most;
}

} // namespace vpc
