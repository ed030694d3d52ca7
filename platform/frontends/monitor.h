// The control socket for automation and tests (PC_MONITOR=unix:PATH). One request a line,
// one JSON reply a line, served only at polling safe points of the main line.
//
// Several clients may be connected at once; each gets its replies in the order of its
// requests, so a client waiting (`wait text`, `mouse`) holds its later requests back while
// the other clients go on. Replies are buffered and written as the socket takes them: the
// program thread never blocks on a client. A client that does not take its replies is held:
// once kMaxQueuedReplies bytes wait for it, its requests are neither read nor answered until
// the socket has taken some, so its queue never grows past the bound by more than one reply.
// A serve answers a bounded number of requests, taken in turn from each client, so a flood of
// requests costs the program a short pause at a time. The wire format is in
// monitor_protocol.h.
//
// Replies beyond the bare fields: `screen` gives every line at its full width, so a
// character's index in its string is its column; `cell` adds "text", the cell's character as
// a string; `wait text` adds "col" and "row" of the first place the text shows (within one
// line; a NUL cell counts as a blank) and `wait mode` the "mode". Text sent with `type`,
// `key` and `wait text` is UTF-8 mapped to code page 437 (a \xHH byte that is not part of a
// UTF-8 sequence is taken as that code page 437 byte); a character the code page lacks is
// refused. `events` drains the machine's one list, whichever client asks. A blank line is
// not a request and gets no reply.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "platform/board/mouse_input.h"
#include "platform/board/outside.h"

namespace vpc {

class Machine;

class Monitor final : public Frontend {
public:
    static constexpr size_t kMaxQueuedReplies = 256 * 1024;

    // `path` is the socket's file name ("unix:" in front is taken off). Throws BootError when
    // the socket cannot be made.
    Monitor(Machine& m, const std::string& path);
    ~Monitor() override;

    void want_fds(std::vector<pollfd>& out) override;
    void on_fd(const pollfd& p) override;
    void advance(uint64_t now) override;
    uint64_t deadline() const override;

    // Serves what is waiting; called by the machine at a polling safe point.
    void serve() override;
    // The program ends with `code`: serves what clients have sent, answers `wait exit`, fails
    // the other waits, and writes the replies out (bounded in time).
    void program_exited(int code) override;

    // The resident mouse driver plugs in here (nullptr to unplug); without one `mouse` and
    // `button` answer "no mouse driver".
    void set_mouse(MouseInput* mouse);

    // The largest number of reply bytes waiting for any one client's socket to take them.
    size_t queued_replies() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace vpc
