// The host side of one terminal's session: the handshakes, the talkback menu, the pictures
// with their resends, and the end of the link. It knows nothing of descriptors: the event
// loop hands it what the terminal sent and writes what it queues.
#pragma once
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tools/host/catalog.h"
#include "tools/host/options.h"
#include "tools/host/reporter.h"
#include "tools/host/signal_scanner.h"

namespace host {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kNsPerSec = 1'000'000'000;

// The host's handshake string: "KQZ", 01h, "001ENA".
inline const std::string kHostHandshake = std::string("KQZ\x01") + "001ENA";
inline const std::string kMenu = "V view the pictures, L list, Q quit\r\n";

// What a session may queue for its terminal: far more than a record and a list, so that a
// terminal that reads never meets it. Beyond it the terminal's keys wait, unread, until the
// line has taken the output; a terminal that sends and never reads cannot grow the host.
constexpr size_t kMaxQueuedOutput = 64 * 1024;

// What the session needs to know of its line.
struct LineTraits {
    bool serial = false;         // a serial port: no sign of a hang-up, maybe no terminal yet
    double bps = 0;              // its speed, where it has one of its own
    bool delivery_known = false; // the kernel tells how much of what was written was taken
};

struct SessionEnv {
    const Options& opt;
    Catalog& catalog;
    Reporter& report;
};

class Session {
public:
    Session(int id, SessionEnv env, uint32_t seed, LineTraits line);

    int id() const { return id_; }
    void start(uint64_t now);
    // Bytes from the terminal. What cannot be answered while kMaxQueuedOutput bytes wait for
    // the line is kept, and taken up by resume().
    void on_input(std::span<const uint8_t> bytes, uint64_t now);
    // Takes up kept input as far as the output allows; true when it took any.
    bool resume(uint64_t now);
    // More of the terminal's bytes are welcome: none is kept and the output is under its bound.
    bool wants_input() const;
    // The terminal's side of the line closed, or the line failed.
    void on_hangup(const std::string& why, uint64_t now);
    // The host stops: the session ends where it stands, as a failure.
    void cut_off(const std::string& why, uint64_t now);
    // Records were made or failed: a session waiting for one looks again.
    void on_catalog(uint64_t now);
    // The time of the next thing the session does by itself (a time-out), or kNever.
    uint64_t deadline() const;
    void on_timer(uint64_t now);

    // What is queued for the terminal and not yet written.
    std::span<const uint8_t> output() const;
    void wrote(size_t n, uint64_t now);
    // `total`: every byte written so far less what the line still holds.
    void delivered(uint64_t total, uint64_t now);
    uint64_t written_total() const { return written_; }
    // A record is on its way and not yet all delivered, as far as the line tells.
    bool transfer_in_flight() const;
    std::string progress_line(uint64_t now) const;
    // How long the transfer in flight has taken so far.
    uint64_t transfer_age(uint64_t now) const;
    // A picture is on its way and its progress is worth a line: in flight where the line
    // tells what was taken, else sent and not yet answered (a network line).
    bool progress_due() const;

    // The session is over: close the line once the output is written.
    bool ended() const { return state_ == State::Ended; }
    bool failed() const { return failed_; }
    int shown() const { return shown_; }
    int resends() const { return resends_; }
    uint64_t record_bytes() const { return record_bytes_; }

private:
    enum class State {
        FirstHandshake,  // the first handshake sent; its "KQZCONT" awaited
        Talkback,        // the menu shown; keys answered
        Preparing,       // V typed; the first record is being made
        EnterPictures,   // the handshake that ends talkback sent; "KQZCONT" awaited
        AwaitRecordCont, // the picture-ready handshake sent; "KQZCONT" awaited
        AwaitVerdict,    // the record sent; "KQZNEXT" or "KQZRESD" awaited
        PreparingNext,   // "KQZNEXT" taken; the next record is being made before the reply
        Silent,          // a fault: the host has stopped sending
        Ending,          // the link is ending: the terminal's hang-up awaited
        Ended,
    };
    enum class Wait { None, Answer, Person };
    struct Transfer {
        size_t pos = 0;         // place in the order
        size_t entry = 0;       // catalog entry
        int number = 0;         // pictures served in this session, this one included
        int resends = 0;        // for this picture
        uint64_t begin = 0;     // the record's first byte in the output stream
        uint64_t end = 0;       // one past its last
        uint64_t started = 0;   // when it was queued
        uint64_t finished = 0;  // when the line had delivered it all; 0 until then
        uint64_t delivered = 0; // of the record, as far as known
    };
    enum class Found { Ready, Pending, None };

    void enter(State s, uint64_t now);
    Wait wait_kind() const;
    void send(const std::string& bytes);
    void send(std::span<const uint8_t> bytes);
    void on_event(const LineEvent& e, uint64_t now);
    bool output_full() const { return out_.size() - out_pos_ >= kMaxQueuedOutput; }
    void on_signal(Signal s, uint64_t now);
    void on_key(uint8_t key, uint64_t now);
    void send_first_handshake();
    void send_picture_ready(uint64_t now);
    void send_record(uint64_t now);
    void begin_pictures(uint64_t now);
    void first_picture(uint64_t now);
    void continue_after_verdict(uint64_t now);
    Found find_from(size_t pos, size_t& found);
    void new_order();
    void show_list();
    void end_link(const std::string& why, uint64_t now);
    void finish(bool failed, const std::string& why, uint64_t now);
    bool fault_due(const std::optional<int>& fault, int number, unsigned bit);
    std::string picture_title(const Transfer& t) const;

    int id_;
    SessionEnv env_;
    LineTraits line_;
    std::mt19937 rng_;
    State state_ = State::FirstHandshake;
    bool failed_ = false;
    uint64_t started_ = 0;
    uint64_t activity_ = 0; // the last input, state change or written output
    SignalScanner scanner_;
    uint64_t held_since_ = 0;
    bool skip_key_ = false;   // the second code of an extended key follows
    std::vector<uint8_t> in_; // input kept while the output is full
    size_t in_pos_ = 0;

    std::vector<size_t> order_;
    Transfer current_;
    size_t next_pos_ = 0; // where the search for the next picture stands
    int served_ = 0;      // pictures served, resends not counted
    unsigned faults_spent_ = 0;

    std::vector<uint8_t> out_;
    size_t out_pos_ = 0;
    uint64_t queued_ = 0;  // bytes ever queued
    uint64_t written_ = 0; // bytes ever written

    int shown_ = 0;
    int resends_ = 0;
    uint64_t record_bytes_ = 0;
};

} // namespace host
