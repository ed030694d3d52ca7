// The host's end of a picture session, for the whole-program benchmark. The terminal starts it
// as its line (PC_COM1=exec:picture_peer SOCKET): standard input and output are the wire. The
// benchmark drives it over the Unix socket SOCKET and learns when each byte left and arrived,
// on the host's monotonic clock.
//
// Requests, one line each, each answered by one line:
//   send HEX              "sent NS": the bytes go out; NS is taken just before the first write
//   record PIXELS DELTA   "sent NS": a picture record with PIXELS pixel bytes whose checksum is
//                         off by DELTA (0 for a good picture)
//   expect HEX MS         "got FIRST_NS LAST_NS" when those bytes have come in, one after the
//                         other, after what the last expect matched; "timeout HEX" with what
//                         came instead when MS pass or the terminal closes the line
//   quit                  ends the peer
// Lines that come while an expect waits are served after it.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_io.h"
#include "tests/support/picture_record.h"

using testing_support::picture_record;
using vbench::from_hex;
using vbench::now_ns;
using vbench::to_hex;

namespace {

constexpr int kLineIn = 0;
constexpr int kLineOut = 1;

struct Expectation {
    bool active = false;
    std::string bytes;
    int64_t deadline = 0;
};

class Peer {
public:
    explicit Peer(vbench::Stream control) : control_(std::move(control)) {}
    int run();

private:
    void serve(const std::string& line);
    void resolve_expectation(bool closing);
    void write_some();
    void read_line_input();
    void reply(const std::string& line) {
        if (!control_.send(line + "\n")) std::exit(0); // the benchmark is gone
    }

    vbench::Stream control_;
    std::string control_in_;
    std::string out_;              // bytes still to write to the line
    std::string rx_;               // every byte the terminal sent
    std::vector<int64_t> rx_time_; // when each arrived
    size_t matched_to_ = 0;        // where the next expectation looks from
    bool line_closed_ = false;
    Expectation expect_;
};

void Peer::write_some() {
    while (!out_.empty()) {
        const ssize_t n = ::write(kLineOut, out_.data(), out_.size());
        if (n > 0) {
            out_.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                std::fprintf(stderr, "picture_peer: writing to the line failed: %s\n",
                             std::strerror(errno));
                out_.clear();
            }
            return;
        }
    }
}

void Peer::read_line_input() {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(kLineIn, buf, sizeof buf);
        if (n > 0) {
            const int64_t t = now_ns();
            rx_.append(buf, static_cast<size_t>(n));
            rx_time_.insert(rx_time_.end(), static_cast<size_t>(n), t);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) line_closed_ = true;
        return;
    }
}

void Peer::resolve_expectation(bool closing) {
    if (!expect_.active) return;
    const size_t at = rx_.find(expect_.bytes, matched_to_);
    if (at != std::string::npos) {
        const size_t last = at + expect_.bytes.size() - 1;
        matched_to_ = last + 1;
        expect_.active = false;
        reply("got " + std::to_string(rx_time_[at]) + " " + std::to_string(rx_time_[last]));
        return;
    }
    if (closing || line_closed_ || now_ns() >= expect_.deadline) {
        expect_.active = false;
        reply("timeout " + to_hex(rx_.substr(matched_to_)));
        matched_to_ = rx_.size();
    }
}

void Peer::serve(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "send" || verb == "record") {
        std::string bytes;
        if (verb == "send") {
            std::string hex;
            in >> hex;
            if (!from_hex(hex, bytes)) return reply("error bad hex: " + hex);
        } else {
            unsigned pixels = 0;
            int delta = 0;
            if (!(in >> pixels >> delta) || pixels > 65535 - 768)
                return reply("error record needs PIXELS (at most 64767) and DELTA");
            bytes = picture_record(pixels, delta);
        }
        const int64_t t = now_ns();
        out_ += bytes;
        write_some();
        return reply("sent " + std::to_string(t));
    }
    if (verb == "expect") {
        std::string hex;
        int ms = 0;
        in >> hex >> ms;
        if (!from_hex(hex, expect_.bytes) || expect_.bytes.empty() || ms <= 0)
            return reply("error expect needs HEX and MS");
        expect_.deadline = now_ns() + static_cast<int64_t>(ms) * 1'000'000;
        expect_.active = true;
        return resolve_expectation(false);
    }
    if (verb == "quit") std::exit(0);
    reply("error unknown request: " + verb);
}

int Peer::run() {
    const int control_fd = control_.fd();
    fcntl(kLineIn, F_SETFL, fcntl(kLineIn, F_GETFL) | O_NONBLOCK);
    fcntl(kLineOut, F_SETFL, fcntl(kLineOut, F_GETFL) | O_NONBLOCK);
    reply("hello " + std::to_string(getpid()));
    for (;;) {
        // Requests are taken one by one, none while an expectation waits.
        while (!expect_.active) {
            const size_t nl = control_in_.find('\n');
            if (nl == std::string::npos) break;
            const std::string line = control_in_.substr(0, nl);
            control_in_.erase(0, nl + 1);
            serve(line);
        }
        pollfd p[3] = {{control_fd, POLLIN, 0},
                       {line_closed_ ? -1 : kLineIn, POLLIN, 0},
                       {out_.empty() ? -1 : kLineOut, POLLOUT, 0}};
        int timeout = -1;
        if (expect_.active) {
            const int64_t left = expect_.deadline - now_ns();
            timeout = left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
        }
        if (poll(p, 3, timeout) < 0 && errno != EINTR) {
            std::fprintf(stderr, "picture_peer: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (p[1].revents) read_line_input();
        if (p[2].revents & POLLOUT) write_some();
        if (p[0].revents) {
            char buf[4096];
            const ssize_t n = ::read(control_fd, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return 0;
            if (n > 0) control_in_.append(buf, static_cast<size_t>(n));
        }
        resolve_expectation(false);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: picture_peer CONTROL_SOCKET (started by the benchmark)\n");
        return 2;
    }
    vbench::Stream control = vbench::connect_unix(argv[1], 10000);
    if (!control.open()) {
        std::fprintf(stderr, "picture_peer: cannot connect to %s: %s\n", argv[1],
                     std::strerror(errno));
        return 1;
    }
    Peer peer(std::move(control));
    return peer.run();
}
