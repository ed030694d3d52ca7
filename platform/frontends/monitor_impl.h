// The monitor's inner state, shared by its connection side (monitor.cpp) and its request side
// (monitor_requests.cpp).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/board/clock.h"
#include "platform/frontends/monitor.h"
#include "platform/frontends/monitor_protocol.h"

namespace vpc {

constexpr size_t kMonitorMaxLine = 64 * 1024; // a longer request is refused
constexpr size_t kMonitorMaxClients = 32;
// Requests answered in one serve, taken in turn from each client that has one: a long backlog
// is answered a share at a time, the program running in between. At least one for each
// client, so that every client is answered in every serve.
constexpr unsigned kMonitorRequestsPerServe = 64;
static_assert(kMonitorRequestsPerServe >= kMonitorMaxClients);

// A request that replies later: a `wait`, or a mouse change until its event routine has run.
struct MonitorWait {
    monitor::Request::Kind kind;
    std::string bytes;     // wait text: what to find, as code page 437 bytes
    std::string text;      // wait text: as asked, for the reply on time-out
    uint32_t mode = 0;     // wait mode: the mode; wait pixel: the palette index
    uint32_t x = 0, y = 0; // wait pixel: where
    uint32_t timeout_ms = 0;
    uint64_t deadline = kNever; // machine time of the "timeout" reply
    uint64_t checked_gen = 0;   // the screen generation the condition was last checked at
    bool checked = false;
};

struct MonitorClient {
    int fd = -1;
    std::string in; // bytes received; requests from in_pos on are not served yet
    size_t in_pos = 0;
    std::string out;         // replies not yet taken by the socket
    bool eof = false;        // the client has shut down its sending side
    bool dead = false;       // closed at the next sweep
    bool discarding = false; // skipping the rest of an over-long request
    std::optional<MonitorWait> wait;

    // Nothing more is read or answered while the socket has not taken the replies already
    // queued.
    bool held() const { return out.size() >= Monitor::kMaxQueuedReplies; }
    // A received request can be answered now: a whole line, the last one before the end, or
    // one too long to wait for.
    bool has_backlog() const {
        return !dead && !wait && !held() &&
               (in.find('\n', in_pos) != std::string::npos || (eof && in_pos < in.size()) ||
                in.size() - in_pos > kMonitorMaxLine);
    }
};

struct Monitor::Impl {
    explicit Impl(Machine& machine) : m(machine) {}

    Machine& m;
    std::string path;
    int listen_fd = -1;
    uint64_t socket_ino = 0;
    std::vector<MonitorClient> clients;
    MouseInput* mouse = nullptr;
    bool exited = false;
    int exit_code = 0;
    uint64_t last_check = 0; // machine time of the last serve

    // monitor.cpp: the socket and the connections.
    void open_socket(const std::string& spec);
    void accept_all();
    void read_some(MonitorClient& c);
    void flush(MonitorClient& c);
    void sweep();
    void drain_bounded(uint64_t ns);
    bool any_backlog() const;

    // monitor_requests.cpp: requests, replies and waits.
    void serve_all(uint64_t now);
    // Answers one request of `c`, its waiting one if that can be answered now; false when
    // there is nothing to answer.
    bool answer_one(MonitorClient& c, uint64_t now);
    bool next_line(MonitorClient& c, std::string& line);
    void handle(MonitorClient& c, const std::string& line, uint64_t now);
    // Serves one request through the table of its kinds (monitor_requests.cpp), one routine
    // for each.
    void execute(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_screen(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_cell(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_pixel(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_dac(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_screendump(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_screenshot(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_key(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_type(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_pointer(MonitorClient& c, const monitor::Request& r, uint64_t now); // mouse, button
    void on_wait_text(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_wait_mode(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_wait_pixel(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_wait_exit(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void on_events(MonitorClient& c, const monitor::Request& r, uint64_t now);
    void start_wait(MonitorClient& c, MonitorWait w, uint32_t timeout_ms, uint64_t now);
    bool resolve(MonitorClient& c, uint64_t now);
    // The earliest machine time at which a waiting request should be looked at again.
    uint64_t next_check() const;
    // The deadline the machine is given: next_check(), or a moment later when that has passed.
    uint64_t wake_time() const;
    // Asks the machine for a serve when a waiting request may be answered now: its time to be
    // looked at has come, or the mouse change it waits for has settled. (A serve that leaves
    // requests unanswered asks for the next one itself.)
    void ask_serve_when_due(uint64_t now);
};

} // namespace vpc
