// What a person types into a terminal, decoded: the escape sequences of xterm, VT220, rxvt
// and the Linux console become PC keys (scan code and character, as the BIOS buffer holds
// them), SGR mouse reports become pointer events, and Ctrl-] starts a host command. The
// terminal's answers to the display's questions (its device attributes, the kitty graphics
// query, the size of its cells) are taken out of the stream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/board/clock.h"
#include "platform/board/keyboard.h"

namespace vpc {

struct TermEvent {
    enum Kind {
        Key,     // `key` for the BIOS buffer
        Mouse,   // a report at cell (col, row), 0-based; `button` 0 left, 1 right, 2 middle
        Host,    // Ctrl-] then `host` (q, s, b, ?, or any other byte)
        Suspend, // Ctrl-Z
        Answer,  // the terminal answered a query: `answer` says which
    } kind = Key;
    enum AnswerKind {
        NoAnswer,
        Attributes, // primary device attributes; `sixel` when they include 4
        KittyOk,    // the kitty graphics query was answered OK
        CellSize,   // the cells are `col` x `row` pixels
    } answer = NoAnswer;
    bool sixel = false;
    KeyCode key = 0;
    int button = -1; // -1: motion only (or a wheel step, which is ignored)
    bool down = false;
    int col = 0, row = 0;
    char host = 0;
    bool operator==(const TermEvent&) const = default;
};

class TermInput {
public:
    // How long a lone Esc waits for the rest of a sequence.
    static constexpr uint64_t kEscWait = 20'000'000;

    // Bytes as read, at time `now`; events that are complete are appended to `out`.
    void feed(const uint8_t* data, size_t n, uint64_t now, std::vector<TermEvent>& out);
    // A pending Esc with nothing after it by now becomes the Esc key (or Alt-Esc is never
    // guessed: an Esc followed by a late byte is two keys).
    void advance(uint64_t now, std::vector<TermEvent>& out);
    // When a pending Esc becomes a key.
    uint64_t deadline() const { return pending_.empty() ? kNever : esc_at_ + kEscWait; }

private:
    // Decodes from the start of pending_; returns bytes used, 0 when more are needed.
    size_t decode(bool final, std::vector<TermEvent>& out);
    size_t decode_csi(std::vector<TermEvent>& out);
    size_t decode_ss3(std::vector<TermEvent>& out);
    size_t decode_utf8(std::vector<TermEvent>& out);
    size_t decode_apc(std::vector<TermEvent>& out);

    std::string pending_;
    uint64_t esc_at_ = 0;
    bool host_next_ = false;
};

} // namespace vpc
