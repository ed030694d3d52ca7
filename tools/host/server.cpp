#include "tools/host/server.h"

#include "tools/host/session_record.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace host {

namespace {

constexpr uint64_t kTagListen = 1ULL << 62;
constexpr uint64_t kTagCatalog = kTagListen + 1;
constexpr uint64_t kTagSignal = kTagListen + 2;
constexpr uint64_t kProgressNs = 100'000'000; // redraw of the live line, at most this often
// Where standard error is no terminal, a transfer that has taken this long gets a line of its
// own, and another at most this often.
constexpr uint64_t kSlowTransferNs = 2'000'000'000;
constexpr uint64_t kDeliveryNs = 50'000'000; // look at what the line has taken this often
constexpr size_t kReadChunk = 4096;
constexpr int kReadsPerWake = 16;                     // then the other sessions have their turn
constexpr uint64_t kAcceptRetryFirstNs = 100'000'000; // then doubled up to the next
constexpr uint64_t kAcceptRetryMaxNs = 2'000'000'000;

// What the terminal's side has taken of what was written. A socket pair counts what it holds
// with the kernel's overhead, so the backlog may exceed what was written.
uint64_t delivered_total(const Server::Conn& c) {
    const uint64_t written = c.session->written_total();
    const uint64_t backlog = line_backlog(c.line.wfd);
    return backlog < written ? written - backlog : 0;
}

uint64_t read_tag(uint64_t id) {
    return id << 1;
}
uint64_t write_tag(uint64_t id) {
    return (id << 1) | 1;
}

} // namespace

uint64_t now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

Server::Server(const Options& opt, Catalog& catalog, Reporter& report)
    : opt_(opt), catalog_(catalog), report_(report) {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, sig);
    signal_fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd_ < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    watch(signal_fd_, EPOLLIN, kTagSignal, true);
    watch(catalog_.wake_fd(), EPOLLIN, kTagCatalog, true);
}

Server::~Server() {
    while (!conns_.empty())
        close_conn(conns_.begin()->first);
    if (signal_fd_ >= 0) close(signal_fd_);
    if (epoll_fd_ >= 0) close(epoll_fd_);
}

void Server::watch(int fd, uint32_t events, uint64_t tag, bool add) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    if (epoll_ctl(epoll_fd_, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) != 0)
        throw std::runtime_error(std::strerror(errno));
}

int Server::serve_one(const OpenLine& line) {
    try {
        add_conn(line);
    } catch (const std::runtime_error& e) {
        report_.error(0, "cannot wait on " + line.peer + " (" + e.what() +
                             "): the line must be a socket, a pipe or a terminal; run the host "
                             "through PC_COM1=exec:vistrel-host, or give --line");
        return 2;
    }
    const int code = loop();
    if (!stop_signal_) return code;
    for (auto& [id, c] : conns_)
        c->session->cut_off(std::string("stopped by signal ") + std::to_string(stop_signal_) +
                                " (" + strsignal(stop_signal_) + ")",
                            now_ns());
    return 128 + stop_signal_;
}

int Server::serve_all(int listen_fd) {
    listen_fd_ = listen_fd;
    report_.set_prefix_sessions(true);
    watch(listen_fd_, EPOLLIN, kTagListen, true);
    loop();
    const int open_sessions = static_cast<int>(conns_.size());
    while (!conns_.empty())
        close_conn(conns_.begin()->first);
    report_.info(0, "stopped by signal " + std::to_string(stop_signal_) + " (" +
                        strsignal(stop_signal_) + "): " + std::to_string(sessions_) +
                        (sessions_ == 1 ? " session" : " sessions") + " served, " +
                        std::to_string(sessions_failed_) + " failed, " +
                        std::to_string(open_sessions) + " cut off");
    return 0;
}

void Server::add_conn(const OpenLine& line) {
    const uint64_t id = next_id_++;
    auto c = std::make_unique<Conn>();
    c->line = line;
    const uint32_t seed = opt_.seed ? *opt_.seed + static_cast<uint32_t>(id - 1)
                                    : static_cast<uint32_t>(std::random_device{}());
    c->session =
        std::make_unique<Session>(static_cast<int>(id), SessionEnv{opt_, catalog_, report_}, seed,
                                  LineTraits{line.serial, line.bps, line.delivery_known});
    c->in_armed = true;
    if (line.rfd == line.wfd) {
        watch(line.rfd, EPOLLIN | EPOLLRDHUP, read_tag(id), true);
    } else {
        watch(line.rfd, EPOLLIN | EPOLLRDHUP, read_tag(id), true);
        try {
            watch(line.wfd, 0, write_tag(id), true);
        } catch (...) {
            epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, line.rfd, nullptr);
            throw;
        }
    }
    Conn& ref = *c;
    if (recording_ && !recorded_) recorded_ = &ref;
    conns_[id] = std::move(c);
    report_.info(static_cast<int>(id), "a terminal on " + line.peer);
    ref.session->start(now_ns());
    after_activity(id, ref);
}

void Server::record_news() {
    if (recording_->take_failure_news()) report_.error(0, recording_->failure());
}

void Server::close_conn(uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    Conn& c = *it->second;
    if (recording_ && recorded_ == &c) {
        // Only the first session is recorded: the terminal replays one line.
        recording_->hung_up(now_ns());
        record_news();
        recording_ = nullptr;
    }
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.line.rfd, nullptr);
    if (c.line.wfd != c.line.rfd) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.line.wfd, nullptr);
    if (c.line.serial) drain_line(c.line.wfd);
    if (c.line.owned) {
        close(c.line.rfd);
        if (c.line.wfd != c.line.rfd) close(c.line.wfd);
    }
    if (c.session->ended()) {
        ++sessions_;
        if (c.session->failed()) {
            ++sessions_failed_;
            any_failed_ = true;
        }
    }
    conns_.erase(it);
    if (accept_paused_) accept_retry_ = 0; // a descriptor is free: try again at once
}

int Server::loop() {
    std::vector<epoll_event> events(64);
    for (;;) {
        if (stop_signal_) return 1;
        if (listen_fd_ < 0 && conns_.empty()) return any_failed_ ? 1 : 0;
        const int n =
            epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout_ms());
        if (n < 0 && errno != EINTR)
            throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[static_cast<size_t>(i)].data.u64;
            const uint32_t ev = events[static_cast<size_t>(i)].events;
            if (tag == kTagSignal) {
                signalfd_siginfo si{};
                if (read(signal_fd_, &si, sizeof si) == sizeof si)
                    stop_signal_ = static_cast<int>(si.ssi_signo);
            } else if (tag == kTagCatalog) {
                on_catalog();
            } else if (tag == kTagListen) {
                accept_all();
            } else {
                const uint64_t id = tag >> 1;
                auto it = conns_.find(id);
                if (it == conns_.end()) continue;
                Conn& c = *it->second;
                const bool write_side = (tag & 1) || c.line.rfd == c.line.wfd;
                if (write_side && (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP))) flush(c);
                if (!(tag & 1) && (ev & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR))) {
                    if (c.in_armed)
                        on_readable(c);
                    else if (ev & (EPOLLHUP | EPOLLERR))
                        c.session->on_hangup("", now_ns()); // reported whether asked or not
                }
                after_activity(id, c);
            }
        }
        tick();
    }
}

void Server::on_readable(Conn& c) {
    uint8_t buf[kReadChunk];
    for (int i = 0; i < kReadsPerWake; ++i) {
        const ssize_t n = read(c.line.rfd, buf, sizeof buf);
        if (n > 0) {
            if (recording_ && recorded_ == &c) {
                recording_->received(buf, static_cast<size_t>(n), now_ns());
                record_news();
            }
            c.session->on_input({buf, static_cast<size_t>(n)}, now_ns());
            if (!c.session->wants_input()) break; // its output waits for the line first
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        // The end of the terminal's side, or a failed line.
        c.session->on_hangup(n < 0 ? std::strerror(errno) : "", now_ns());
        break;
    }
}

void Server::flush(Conn& c) {
    Session& s = *c.session;
    const uint64_t now = now_ns();
    bool took = false;
    while (!c.write_failed && !s.output().empty()) {
        const auto out = s.output();
        const ssize_t n = write(c.line.wfd, out.data(), out.size());
        if (n > 0) {
            if (recording_ && recorded_ == &c) {
                recording_->sent(out.data(), static_cast<size_t>(n), now);
                record_news();
            }
            s.wrote(static_cast<size_t>(n), now);
            took = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        c.write_failed = true;
        s.on_hangup(std::string("writing failed: ") + std::strerror(errno), now);
    }
    if (c.write_failed || s.output().empty())
        c.stuck_since = 0;
    else if (took || c.stuck_since == 0)
        c.stuck_since = now;
    if (s.transfer_in_flight()) s.delivered(delivered_total(c), now);
}

// Asks epoll for what the connection can use now: input while the session takes it, the
// chance to write while output waits.
void Server::update_watch(uint64_t id, Conn& c) {
    const bool want_in = c.session->wants_input();
    const bool want_out = !c.write_failed && !c.session->output().empty();
    if (want_in == c.in_armed && want_out == c.out_armed) return;
    const uint32_t in_events = want_in ? static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP) : 0u;
    const uint32_t out_events = want_out ? static_cast<uint32_t>(EPOLLOUT) : 0u;
    if (c.line.rfd == c.line.wfd) {
        watch(c.line.rfd, in_events | out_events, read_tag(id), false);
    } else {
        if (want_in != c.in_armed) watch(c.line.rfd, in_events, read_tag(id), false);
        if (want_out != c.out_armed) watch(c.line.wfd, out_events, write_tag(id), false);
    }
    c.in_armed = want_in;
    c.out_armed = want_out;
}

void Server::after_activity(uint64_t id, Conn& c) {
    // Written out, then any input kept while the output was full, as long as the line takes.
    do {
        flush(c);
    } while (!c.write_failed && c.session->resume(now_ns()));
    // An ended session's last bytes (a goodbye, 0FFh) still go out, unless the line failed.
    if (c.session->ended() && (c.write_failed || c.session->output().empty())) {
        close_conn(id);
        return;
    }
    update_watch(id, c);
}

// A terminal that has taken nothing of what waits for it for the answer time-out: it has
// stopped reading, and its session is ended rather than kept with its output.
void Server::give_up_stuck(Conn& c, uint64_t now) {
    Session& s = *c.session;
    const std::string why = "the terminal has taken nothing of what the host sent for " +
                            seconds_text(opt_.timeout_s) + " (" + grouped(s.output().size()) +
                            " bytes wait): it has stopped reading; the session is given up";
    if (s.ended())
        report_.error(s.id(), why);
    else
        s.cut_off(why, now);
    c.write_failed = true; // nothing more is written; the line is closed
}

void Server::on_catalog() {
    for (size_t i : catalog_.collect()) {
        if (catalog_.status(i) == Catalog::Status::Failed)
            report_.error(0, "cannot show " + catalog_.source(i).path + ": " + catalog_.error(i) +
                                 "; going on with the next picture");
        else
            report_.detail(0, "made the record of \"" + catalog_.source(i).name +
                                  "\": " + grouped(catalog_.record(i)->bytes.size()) + " bytes, " +
                                  std::to_string(catalog_.record(i)->rows) + " rows");
        if (catalog_.status(i) == Catalog::Status::Failed) any_failed_ = true;
    }
    std::vector<uint64_t> ids;
    ids.reserve(conns_.size());
    for (const auto& [id, c] : conns_)
        ids.push_back(id);
    for (uint64_t id : ids) {
        auto it = conns_.find(id);
        if (it == conns_.end()) continue;
        it->second->session->on_catalog(now_ns());
        after_activity(id, *it->second);
    }
}

void Server::accept_all() {
    for (;;) {
        std::string peer;
        const int fd = accept_line(listen_fd_, peer);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                pause_accepting(err, now_ns());
                return;
            }
            // None waiting: every terminal that came is taken.
            resume_accepting();
            if (accept_short_) {
                accept_short_ = false;
                report_.info(0, "taking terminals again (" + std::to_string(conns_.size()) +
                                    (conns_.size() == 1 ? " session" : " sessions") + " open)");
            }
            return;
        }
        resume_accepting();
        OpenLine line;
        line.rfd = line.wfd = fd;
        line.peer = peer;
        add_conn(line);
    }
}

void Server::resume_accepting() {
    if (!accept_paused_) return;
    accept_paused_ = false;
    watch(listen_fd_, EPOLLIN, kTagListen, false);
}

// The listening socket stays readable while connections wait, and accepting them fails for
// as long as the host has no descriptor to spare: it is left out of the wait and tried again
// later, sooner when a session ends. The shortage is said once, and its end once, however
// many terminals come and go in between.
void Server::pause_accepting(int err, uint64_t now) {
    if (!accept_short_) {
        const bool files = err == EMFILE || err == ENFILE;
        report_.error(0, std::string("cannot take another terminal: ") +
                             (files ? "too many open files (raise the limit with ulimit -n)"
                                    : std::strerror(err)) +
                             "; " + std::to_string(conns_.size()) +
                             " sessions open, the others wait until one ends");
        accept_short_ = true;
        accept_backoff_ = kAcceptRetryFirstNs;
    } else {
        accept_backoff_ = std::min(accept_backoff_ * 2, kAcceptRetryMaxNs);
    }
    if (!accept_paused_) {
        accept_paused_ = true;
        watch(listen_fd_, 0, kTagListen, false);
    }
    accept_retry_ = now + accept_backoff_;
}

// When a connection whose output has waited with nothing taken is given up; kNever if none.
uint64_t Server::stuck_deadline(const Conn& c) const {
    return c.stuck_since ? c.stuck_since + static_cast<uint64_t>(opt_.timeout_s * 1e9) : kNever;
}

void Server::tick() {
    const uint64_t now = now_ns();
    std::vector<uint64_t> ids;
    for (const auto& [id, c] : conns_)
        if (c->session->deadline() <= now || c->session->transfer_in_flight() ||
            stuck_deadline(*c) <= now)
            ids.push_back(id);
    for (uint64_t id : ids) {
        auto it = conns_.find(id);
        if (it == conns_.end()) continue;
        Conn& c = *it->second;
        Session& s = *c.session;
        if (stuck_deadline(c) <= now) give_up_stuck(c, now);
        if (s.deadline() <= now) s.on_timer(now);
        after_activity(id, c);
    }
    if (accept_paused_ && now >= accept_retry_) accept_all();
    if (report_.live() && conns_.size() == 1 && now - last_progress_ >= kProgressNs) {
        Session& s = *conns_.begin()->second->session;
        if (s.progress_due()) {
            report_.progress(s.progress_line(now));
            last_progress_ = now;
        }
    } else if (!report_.live() && conns_.size() == 1 && now - last_progress_ >= kSlowTransferNs) {
        Session& s = *conns_.begin()->second->session;
        if (s.progress_due() && s.transfer_age(now) >= kSlowTransferNs) {
            report_.progress_note(static_cast<int>(conns_.begin()->first), s.progress_line(now));
            last_progress_ = now;
        }
    }
}

int Server::timeout_ms() const {
    const uint64_t now = now_ns();
    uint64_t next = accept_paused_ ? accept_retry_ : kNever;
    for (const auto& [id, c] : conns_) {
        next = std::min(next, c->session->deadline());
        if (c->session->transfer_in_flight()) next = std::min(next, now + kDeliveryNs);
        // The progress line of a picture on its way over a line that tells nothing of it.
        if (conns_.size() == 1 && c->session->progress_due())
            next = std::min(next, now + (report_.live() ? kProgressNs : kSlowTransferNs));
        next = std::min(next, stuck_deadline(*c));
    }
    if (next == kNever) return -1;
    if (next <= now) return 0;
    return static_cast<int>(std::min<uint64_t>((next - now + 999'999) / 1'000'000, 60'000));
}

} // namespace host
