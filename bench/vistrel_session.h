// One run of the whole terminal as a user starts it: `vistrel` in a folder of its own with a
// vistrel.cfg, headless, its line an exec: child (the picture peer) that the benchmark drives,
// and, when asked, its monitor socket.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "bench/bench_io.h"

namespace vbench {

struct SessionOptions {
    std::string vistrel;        // the program
    std::string peer;           // the picture peer program
    std::string line_options;   // after the exec: command, e.g. ",pace"
    std::string baud = "19200"; // the baud rate in vistrel.cfg
    bool monitor = false;
    // A pseudo-terminal's slave: the terminal runs in it with the terminal display, as in a
    // person's terminal ("": headless, its output to a file).
    std::string tty;
};

class Session {
public:
    explicit Session(SessionOptions opt);
    ~Session(); // a terminal still running is ended: SIGTERM, then SIGKILL
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the terminal and waits for its peer to report; false with error() set.
    bool start();
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

    // The peer's requests (see picture_peer.cpp): one line out, its reply back.
    bool peer_send(const std::string& request);
    bool peer_reply(std::string& reply, int timeout_ms);
    // Bytes to the terminal; `sent_ns` is when they left.
    bool send(const std::string& bytes, int64_t* sent_ns = nullptr);
    bool send_record(unsigned pixels, int32_t delta, int64_t* sent_ns);
    // Waits for bytes from the terminal; the times the first and last of them arrived.
    bool expect(const std::string& bytes, int timeout_ms, int64_t* first_ns = nullptr,
                int64_t* last_ns = nullptr);
    // The same in two halves, for something to happen between the request and its answer.
    bool expect_begin(const std::string& bytes, int timeout_ms);
    bool expect_end(const std::string& bytes, int timeout_ms, int64_t* first_ns = nullptr,
                    int64_t* last_ns = nullptr);

    // The monitor client, connected on first use.
    Stream* monitor();
    // A monitor request that must succeed; its reply.
    bool monitor_ok(const std::string& request, int timeout_ms);

    // From the start to the talkback screen: the first handshake, answered.
    bool to_talkback();
    // From the start to the terminal reading its first picture record: the handshake, the
    // one that ends talkback, and the one that says a picture is ready.
    bool to_picture();
    // After a verdict: the host's go-ahead (a nonzero reply) and the next picture's handshake,
    // up to the terminal's KQZCONT; it then reads the next record.
    bool next_picture();
    // After a verdict: no more pictures (0), then the end of the link (0FFh); the terminal's
    // last KQZCONT and its exit.
    bool end_after_verdict();
    // In talkback: the end of the link, the last KQZCONT and the exit.
    bool end_from_talkback();

private:
    bool fail(const std::string& what);
    bool handshake();
    bool wait_exit(int timeout_ms);

    SessionOptions opt_;
    TempDir dir_;
    pid_t pid_ = -1;
    Stream peer_;
    Stream monitor_;
    std::string error_;
};

} // namespace vbench
