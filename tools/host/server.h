// The host's event loop: one thread, one epoll set, any number of sessions. Each session's
// line is read and written without blocking; records are made on the catalog's own thread;
// time-outs come from the sessions' deadlines; SIGINT, SIGTERM and SIGHUP end the loop.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "tools/host/catalog.h"
#include "tools/host/lines.h"
#include "tools/host/options.h"
#include "tools/host/reporter.h"
#include "tools/host/session.h"

namespace host {

class HostRecording;

class Server {
public:
    // The signals it ends on must already be blocked in every thread.
    Server(const Options& opt, Catalog& catalog, Reporter& report);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves one terminal on `line` until its session ends. The exit code: 0 in order, 1 when
    // the session failed, 128 + the signal when one ended it.
    int serve_one(const OpenLine& line);
    // Serves every terminal that connects to `listen_fd`, each in its own session, until a
    // signal; then 0.
    int serve_all(int listen_fd);
    // The first session's bytes also go to `r` (--record).
    void set_recording(HostRecording* r) { recording_ = r; }

    struct Conn {
        std::unique_ptr<Session> session;
        OpenLine line;
        bool in_armed = false;     // EPOLLIN is asked for on the read side
        bool out_armed = false;    // EPOLLOUT is asked for on the write side
        bool write_failed = false; // the line no longer takes bytes
        uint64_t stuck_since = 0;  // output has waited since then with nothing taken; 0: none
    };

private:
    int loop();
    void add_conn(const OpenLine& line);
    void close_conn(uint64_t id);
    void on_readable(Conn& c);
    void flush(Conn& c);
    void after_activity(uint64_t id, Conn& c);
    void update_watch(uint64_t id, Conn& c);
    void give_up_stuck(Conn& c, uint64_t now);
    uint64_t stuck_deadline(const Conn& c) const;
    void pause_accepting(int err, uint64_t now);
    void resume_accepting();
    void on_catalog();
    void accept_all();
    void tick();
    int timeout_ms() const;
    void watch(int fd, uint32_t events, uint64_t tag, bool add);

    // Records the first connection's bytes; null when nothing is recorded.
    HostRecording* recording_ = nullptr;
    const Conn* recorded_ = nullptr;
    void record_news();
    const Options& opt_;
    Catalog& catalog_;
    Reporter& report_;
    int epoll_fd_ = -1;
    int signal_fd_ = -1;
    int listen_fd_ = -1;
    std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns_;
    uint64_t next_id_ = 1;
    int stop_signal_ = 0;
    bool any_failed_ = false;
    uint64_t last_progress_ = 0;
    // Accepting stops while the host has no descriptor to spare, and is tried again from time
    // to time and whenever a session ends.
    bool accept_paused_ = false; // the listening socket is out of the wait
    bool accept_short_ = false;  // the shortage has been said, its end not yet
    uint64_t accept_retry_ = 0;
    uint64_t accept_backoff_ = 0;

    // Totals of the sessions that have ended, for the summary of a listening host.
    int sessions_ = 0;
    int sessions_failed_ = 0;
};

// The host's monotonic clock, in nanoseconds.
uint64_t now_ns();

} // namespace host
