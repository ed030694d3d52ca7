/*
 * Runs one terminal's session as a state machine: first handshake, talkback menu, pictures with a
 * verdict after each, and the end. Input from on_input() goes through the scanner in resume() and
 * reaches on_signal() or on_key(), which queue answers with send() and change state. The line
 * itself is not touched here: the caller writes output(), reports it with wrote(), and calls
 * resume() again for input kept back while the output was full. Times are passed in, and
 * deadline() tells when on_timer() is wanted. After finish() nothing more can be queued, but what
 * already waits can still be written.
 */
#include "tools/host/session.h"

#include <algorithm>
#include <numeric>

namespace host {

namespace {

constexpr uint64_t kKeyHoldNs = 100'000'000; // a lone K is a key after this long
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kEndOfLink = 0xFF;
// After a verdict the host sends one of these two bytes: the first ahead of the handshake for
// another picture or a resend, the second before it goes back to talkback.
constexpr uint8_t kAnotherFollows = 0x01;
constexpr uint8_t kNoMoreFollow = 0x00;
constexpr size_t kListLines = 18; // the talkback screen has 25 rows

// One bit for each kind of injected fault, kept in faults_spent_ so that a kind strikes once in a
// session.
enum FaultBit : unsigned {
    kFaultChecksum = 1,
    kFaultExtraK = 2,
    kFaultFf = 4,
    kFaultSilent = 8,
    kFaultOversize = 16,
};

uint64_t seconds_ns(double s) {
    return static_cast<uint64_t>(s * 1e9);
}

std::string plural(uint64_t n, const char* one, const char* many) {
    return grouped(n) + " " + (n == 1 ? one : many);
}

} // namespace

Session::Session(int id, SessionEnv env, uint32_t seed, LineTraits line)
    : id_(id), env_(env), line_(line), rng_(seed) {
    new_order();
}

// Maps positions in the showing to catalog entries: with the order 2, 0, 1, position 0 shows entry
// 2. It is filled in catalog order again before each shuffle.
void Session::new_order() {
    order_.resize(env_.catalog.size());
    std::iota(order_.begin(), order_.end(), size_t{0});
    if (env_.opt.shuffle) std::shuffle(order_.begin(), order_.end(), rng_);
}

void Session::start(uint64_t now) {
    started_ = now;
    enter(State::FirstHandshake, now);
    send_first_handshake();
}

// Entering a state also restarts its time-out, because deadline() counts from activity_.
void Session::enter(State s, uint64_t now) {
    state_ = s;
    activity_ = now;
}

// Picks the limit that deadline() applies: timeout_s for an answer, idle_timeout_s for a person,
// none while the catalog is at work or the session is over. The first handshake has the longer,
// personal kind of wait only on a serial line.
Session::Wait Session::wait_kind() const {
    switch (state_) {
    case State::FirstHandshake:
        return line_.serial ? Wait::Person : Wait::Answer;
    case State::EnterPictures:
    case State::AwaitRecordCont:
    case State::Ending:
        return Wait::Answer;
    case State::Talkback:
    case State::AwaitVerdict:
    case State::Silent:
        return Wait::Person;
    case State::Preparing:
    case State::PreparingNext:
    case State::Ended:
        return Wait::None;
    }
    return Wait::None;
}

// The earlier of two moments: the end of the hold on a lone K, and the state's time-out. A limit
// of 0 switches the time-out off. If a K came at 5.0 s and the limit is 10 s, this gives 5.1 s;
// once the K is released, it gives 15 s.
uint64_t Session::deadline() const {
    uint64_t d = kNever;
    if (scanner_.holding()) d = held_since_ + kKeyHoldNs;
    const Wait w = wait_kind();
    double limit = 0;
    if (w == Wait::Answer) limit = env_.opt.timeout_s;
    if (w == Wait::Person) limit = env_.opt.idle_timeout_s;
    if (limit > 0) d = std::min(d, activity_ + seconds_ns(limit));
    return d;
}

// Releases a held K first, since its key event may change the state or end the session; only then
// is the time-out judged.
void Session::on_timer(uint64_t now) {
    if (scanner_.holding() && now >= held_since_ + kKeyHoldNs) {
        std::vector<LineEvent> events;
        scanner_.flush(events);
        for (const LineEvent& e : events)
            on_event(e, now);
    }
    if (state_ == State::Ended) return;
    // Worked out afresh, because the events above may have entered another state and so moved
    // activity_.
    const uint64_t d = deadline();
    if (d == kNever || now < d || scanner_.holding()) return;
    const Wait w = wait_kind();
    if (w == Wait::Answer) {
        if (state_ == State::Ending) {
            // The link is over; the terminal only did not hang up.
            finish(false, "the link has ended", now);
            return;
        }
        finish(true,
               "the terminal has not answered the handshake for " +
                   seconds_text(env_.opt.timeout_s) +
                   ": it may have stopped or been cut off; the session is given up",
               now);
        return;
    }
    // Only a wait for a person is left here: with nothing held, Wait::None has no deadline.
    const std::string idle = "nothing from the terminal for " +
                             seconds_text(env_.opt.idle_timeout_s) + " (--idle-timeout)";
    if (state_ == State::Talkback) {
        // Both sends must come before finish(), as send() drops whatever it is given once the
        // session has ended.
        send("\r\nNo key for a long time: the host ends the link.\r\n");
        send(std::string(1, static_cast<char>(kEndOfLink)));
        finish(true, idle + " at the menu; the link is ended", now);
        return;
    }
    finish(true, idle + "; the session is given up", now);
}

// Any byte counts as a sign of life and restarts the time-out, even if it has to wait in in_ for
// room in the output.
void Session::on_input(std::span<const uint8_t> bytes, uint64_t now) {
    if (state_ == State::Ended) return;
    activity_ = now;
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    resume(now);
}

// Takes kept input as far as the output has room and tells whether it took at least one byte. The
// event loop flushes and calls this again until it returns false, so input held back by a full
// output is not forgotten.
bool Session::resume(uint64_t now) {
    const size_t from = in_pos_;
    std::vector<LineEvent> events;
    // A byte at a time, so that a burst of keys stops where the output is full.
    while (in_pos_ < in_.size() && state_ != State::Ended && !output_full()) {
        events.clear();
        scanner_.feed(in_[in_pos_++], events);
        // Set again after each byte that leaves the scanner holding, so the hold is counted from
        // the latest one.
        if (scanner_.holding()) held_since_ = now;
        for (const LineEvent& e : events) {
            // An earlier event of the same byte may have ended the session; the rest are then
            // dropped.
            if (state_ == State::Ended) break;
            on_event(e, now);
        }
    }
    const bool took = in_pos_ > from;
    // Until all input is used, in_pos_ marks where the next call goes on. An ended session throws
    // the remainder away.
    if (in_pos_ == in_.size() || state_ == State::Ended) {
        in_.clear();
        in_pos_ = 0;
    }
    return took;
}

// False while kept input remains or the output is full. The event loop then stops reading the
// line, so in_ does not grow while nothing is taken from it.
bool Session::wants_input() const {
    return state_ != State::Ended && in_pos_ == in_.size() && !output_full();
}

void Session::on_event(const LineEvent& e, uint64_t now) {
    if (e.is_signal)
        on_signal(e.signal, now);
    else
        on_key(e.byte, now);
}

// Abort is obeyed whatever the state. The other signals count only in a state that waits for them,
// so repeated copies do no harm to the sequence.
void Session::on_signal(Signal s, uint64_t now) {
    env_.report.detail(id_, std::string("received ") + signal_text(s));
    if (s == Signal::Abort) {
        // Esc at the terminal: it gives up the link and ends. What is still queued for it
        // would only be thrown away.
        out_.clear();
        // Must go back to 0 together with the clearing, since output() subtracts it from the size
        // of out_.
        out_pos_ = 0;
        env_.report.info(id_, "the terminal gave up the link (Esc, KQZABRT)");
        end_link("", now);
        return;
    }
    switch (state_) {
    case State::FirstHandshake:
        if (s != Signal::Continue) return;
        {
            const size_t n = env_.catalog.showable();
            send("vistrel-host " VISTREL_VERSION ": " + plural(n, "picture", "pictures") + ".\r\n" +
                 kMenu);
        }
        env_.report.detail(id_, "the first handshake is answered: talkback");
        enter(State::Talkback, now);
        return;
    case State::EnterPictures:
        if (s != Signal::Continue) return;
        send_picture_ready(now);
        return;
    case State::AwaitRecordCont:
        // Further copies of the last verdict may still come: only "KQZCONT" counts here.
        if (s != Signal::Continue) return;
        send_record(now);
        return;
    case State::AwaitVerdict:
        if (s == Signal::Next) {
            ++shown_;
            const Transfer& t = current_;
            const uint64_t bytes = t.end - t.begin;
            std::string line = picture_title(t) + " shown: " + grouped(bytes) + " bytes";
            if (line_.delivery_known && t.finished) {
                // How long the terminal took to read it; a network line only tells when its
                // buffers took it.
                const double secs = static_cast<double>(t.finished - t.started) / 1e9;
                line += " in " + seconds_text(secs);
                if (secs > 0) line += " (" + rate_text(static_cast<double>(bytes) / secs) + ")";
            }
            if (t.resends)
                line += ", " + plural(static_cast<uint64_t>(t.resends), "resend", "resends");
            env_.report.end_progress();
            env_.report.info(id_, line);
            // Kept in a member because the next picture may still be in the making: on_catalog()
            // then comes back to continue_after_verdict(), which searches from here again.
            next_pos_ = t.pos + 1;
            continue_after_verdict(now);
        } else if (s == Signal::Resend) {
            ++resends_;
            ++current_.resends;
            env_.report.info(id_, picture_title(current_) +
                                      ": the terminal found a bad checksum; sending it again");
            // A resend is announced like a new picture, with this byte and then a handshake.
            // current_ is not reset, so the picture keeps its number and is not counted as served
            // twice.
            send(std::string(1, static_cast<char>(kAnotherFollows)));
            send_picture_ready(now);
        }
        return;
    default:
        // Copies of a signal already answered, or the terminal's last "KQZCONT" as it leaves.
        return;
    }
}

void Session::on_key(uint8_t key, uint64_t now) {
    // The mark outlasts the call, since the scan code may come with a later read. It is tested
    // before the state, so that the two bytes stay paired even where keys are ignored.
    if (skip_key_) {
        skip_key_ = false;
        return;
    }
    if (key == 0) {
        skip_key_ = true; // an extended key: 0, then its scan code
        return;
    }
    if (state_ != State::Talkback && state_ != State::Preparing && state_ != State::EnterPictures)
        return; // the terminal sends keys only in talkback
    // Tested ahead of the EnterPictures check below, because Esc still ends the link in that state
    // while other keys are dropped.
    if (key == kEsc) {
        // The terminal sends Esc on and then leaves its talkback wait, and the link.
        env_.report.info(id_, "Esc at the terminal: it ends the link");
        end_link("", now);
        return;
    }
    if (state_ == State::EnterPictures) return; // typed before the handshake arrived
    switch (key) {
    case 'v':
    case 'V':
        // In Preparing the pictures have already been asked for, so another V changes nothing.
        if (state_ == State::Talkback) begin_pictures(now);
        return;
    case 'l':
    case 'L':
        show_list();
        return;
    case 'q':
    case 'Q':
        // The farewell and the end byte are queued first: on a serial line end_link() finishes the
        // session at once, and send() would then ignore them.
        send("Goodbye.\r\n");
        send(std::string(1, static_cast<char>(kEndOfLink)));
        env_.report.info(id_, "Q at the terminal: the host ends the link");
        end_link("", now);
        return;
    case '\r':
    case '\n':
        if (state_ == State::Talkback) send(kMenu);
        return;
    default:
        if (state_ == State::Talkback) send("Type V, L or Q. " + kMenu);
        return;
    }
}

// Numbers the pictures in catalog order, whereas picture_title() counts in the session's order;
// after a shuffle the two differ. With 20 pictures it names 18 and adds "... and 2 more".
void Session::show_list() {
    std::string text = "The pictures:\r\n";
    const size_t n = env_.catalog.size();
    for (size_t i = 0; i < n && i < kListLines; ++i) {
        text += "  " + std::to_string(i + 1) + " " + env_.catalog.source(i).name;
        if (env_.catalog.status(i) == Catalog::Status::Failed) text += " (cannot be shown)";
        text += "\r\n";
    }
    if (n > kListLines) text += "  ... and " + grouped(n - kListLines) + " more\r\n";
    if (env_.opt.shuffle) text += "They come in a random order.\r\n";
    send(text + kMenu);
}

void Session::send_first_handshake() {
    const Faults& f = env_.opt.faults;
    // Number 0 stands for the first handshake in the fault options; pictures are numbered from 1.
    if (fault_due(f.send_ff, 0, kFaultFf)) {
        env_.report.info(id_, "fault: 0FFh in place of the first handshake");
        send(std::string(1, static_cast<char>(kEndOfLink)));
        return;
    }
    if (fault_due(f.extra_k, 0, kFaultExtraK)) {
        env_.report.info(id_, "fault: an extra K before the first handshake, then the "
                              "handshake once more");
        send("K" + kHostHandshake);
    }
    send(kHostHandshake);
}

// Each V starts a new showing from position 0, with a new order when shuffling.
void Session::begin_pictures(uint64_t now) {
    if (env_.opt.shuffle) new_order();
    next_pos_ = 0;
    first_picture(now);
}

// Also called by on_catalog() while in Preparing. The search starts at 0 each time and passes over
// entries that have failed in the meantime.
void Session::first_picture(uint64_t now) {
    size_t pos = 0;
    switch (find_from(0, pos)) {
    case Found::Ready:
        // A new transfer starts from scratch: send_picture_ready() takes number 0 as the mark of a
        // picture that has no entry or number yet.
        current_ = Transfer{};
        current_.pos = pos;
        send(kHostHandshake); // ends talkback: the terminal goes to its picture screen
        env_.report.detail(id_, "talkback ends: pictures");
        enter(State::EnterPictures, now);
        return;
    case Found::Pending:
        enter(State::Preparing, now);
        return;
    case Found::None:
        send("None of the pictures can be shown.\r\n" + kMenu);
        enter(State::Talkback, now);
        return;
    }
}

// Settles the byte that tells the terminal whether another picture follows. While the next record
// is pending nothing is sent, and the terminal stays waiting until on_catalog() repeats the
// search.
void Session::continue_after_verdict(uint64_t now) {
    size_t pos = 0;
    switch (find_from(next_pos_, pos)) {
    case Found::Ready:
        current_ = Transfer{};
        current_.pos = pos;
        send(std::string(1, static_cast<char>(kAnotherFollows)));
        send_picture_ready(now);
        return;
    case Found::Pending:
        enter(State::PreparingNext, now);
        return;
    case Found::None:
        // This byte answers the verdict, so it has to go ahead of the menu text.
        send(std::string(1, static_cast<char>(kNoMoreFollow)));
        send("That was the last picture.\r\n" + kMenu);
        env_.report.detail(id_, "no picture follows: back to talkback");
        enter(State::Talkback, now);
        return;
    }
}

// The news may concern a record other than the one waited for. The search is simply repeated, and
// the state stays as it is if that entry is still pending.
void Session::on_catalog(uint64_t now) {
    if (state_ == State::Preparing) {
        first_picture(now);
    } else if (state_ == State::PreparingNext) {
        continue_after_verdict(now);
    }
}

// The first picture at or after `pos` in the session's order that can be shown, going round
// again with --loop. Failed pictures are passed over; one not yet made is asked for.
Session::Found Session::find_from(size_t pos, size_t& found) {
    Catalog& c = env_.catalog;
    const size_t n = order_.size();
    // At most n positions are looked at, so a looping session whose pictures have all failed gets
    // None instead of circling for good.
    for (size_t looked = 0; looked < n; ++looked, ++pos) {
        // After the last picture the search arrives with pos equal to n: with three pictures,
        // position 3 gives None, or goes on at 0 when looping.
        if (pos >= n) {
            if (!env_.opt.loop) return Found::None;
            if (env_.opt.shuffle) new_order();
            pos = 0;
        }
        const size_t entry = order_[pos];
        switch (c.status(entry)) {
        case Catalog::Status::Failed:
            // Goes on with the for loop, not just out of the switch: the next position is tried.
            continue;
        case Catalog::Status::Unmade:
        case Catalog::Status::Pending:
            c.request(entry);
            return Found::Pending;
        case Catalog::Status::Ready: {
            found = pos;
            next_pos_ = pos;
            // The next one is made while this one is on its way.
            const size_t ahead =
                pos + 1 < n ? order_[pos + 1] : (env_.opt.loop ? order_[0] : entry);
            // With three pictures, position 0 asks for the entry at 1. The last position asks for
            // the first entry when looping, else for its own entry, which is ready already.
            c.request(ahead);
            return Found::Ready;
        }
        }
    }
    return Found::None;
}

// Announces current_, both for its first sending and for a resend. Entry and number are given only
// the first time, so a resend goes out as the same picture.
void Session::send_picture_ready(uint64_t now) {
    Transfer& t = current_;
    if (t.number == 0) {
        t.entry = order_[t.pos];
        t.number = ++served_;
    }
    const Faults& f = env_.opt.faults;
    if (fault_due(f.send_ff, t.number, kFaultFf)) {
        env_.report.info(id_, "fault: 0FFh in place of the handshake of picture " +
                                  std::to_string(t.number));
        send(std::string(1, static_cast<char>(kEndOfLink)));
    } else {
        if (fault_due(f.extra_k, t.number, kFaultExtraK)) {
            env_.report.info(id_, "fault: an extra K before the handshake of picture " +
                                      std::to_string(t.number) + ", then the handshake once more");
            send("K" + kHostHandshake);
        }
        send(kHostHandshake);
    }
    // Only the handshake has been queued; the record follows when on_signal() gets the terminal's
    // Continue.
    enter(State::AwaitRecordCont, now);
}

void Session::send_record(uint64_t now) {
    Transfer& t = current_;
    const Record& rec = *env_.catalog.record(t.entry);
    const Faults& f = env_.opt.faults;
    // begin and end count all bytes queued since the session started and are not offsets into
    // out_, so delivered() can compare them with its total. A 5000-byte record queued after 1000
    // other bytes runs from 1000 to 6000.
    t.begin = queued_;
    t.started = now;
    t.finished = 0;
    t.delivered = 0;
    if (fault_due(f.silent, t.number, kFaultSilent)) {
        const size_t half = rec.bytes.size() / 2;
        env_.report.info(id_, "fault: picture " + std::to_string(t.number) + " stops after " +
                                  grouped(half) + " of " + grouped(rec.bytes.size()) +
                                  " bytes; the host goes silent");
        send(std::span<const uint8_t>(rec.bytes.data(), half));
        t.end = queued_;
        // No verdict is taken in this state, so the session stays here until the terminal aborts
        // or hangs up, the idle time-out passes or the host cuts it off.
        enter(State::Silent, now);
        return;
    }
    if (fault_due(f.bad_checksum, t.number, kFaultChecksum)) {
        env_.report.info(id_, "fault: picture " + std::to_string(t.number) +
                                  " goes with its checksum one off");
        send(with_bad_checksum(rec));
    } else if (fault_due(f.oversize, t.number, kFaultOversize)) {
        env_.report.info(id_, "fault: picture " + std::to_string(t.number) +
                                  " goes with a size field one row beyond the terminal's buffer");
        send(oversized(rec));
    } else {
        send(rec.bytes);
    }
    t.end = queued_;
    // Resends count again: a 5000-byte record sent twice adds 10,000.
    record_bytes_ += t.end - t.begin;
    env_.report.detail(id_, "sending " + picture_title(t) + ": " + grouped(t.end - t.begin) +
                                " bytes, " + std::to_string(rec.rows) + " rows");
    enter(State::AwaitVerdict, now);
}

// Asking uses the fault up: a true answer sets its bit, so call this only where the fault is then
// carried out. A later resend of the same picture goes out without that fault.
bool Session::fault_due(const std::optional<int>& fault, int number, unsigned bit) {
    if (!fault || *fault != number || (faults_spent_ & bit)) return false;
    faults_spent_ |= bit;
    return true;
}

std::string Session::picture_title(const Transfer& t) const {
    return "picture " + std::to_string(t.pos + 1) + "/" + std::to_string(order_.size()) + " \"" +
           env_.catalog.source(t.entry).name + "\"";
}

// Begins an end that is no failure. A line that can report a hang-up is left in Ending until it
// does, or until the answer time-out runs out.
void Session::end_link(const std::string& why, uint64_t now) {
    if (!why.empty()) env_.report.info(id_, why);
    if (line_.serial) {
        // A serial port gives no sign of the other side leaving: the link is over now.
        finish(false, "the link has ended", now);
        return;
    }
    enter(State::Ending, now);
}

// A hang-up in Ending is the expected close and no failure; in the other open states it fails the
// session. An empty `why` means there is no error text to add.
void Session::on_hangup(const std::string& why, uint64_t now) {
    if (state_ == State::Ended) return;
    if (state_ == State::Ending) {
        finish(false, "the link has ended", now);
        return;
    }
    const char* where = "";
    switch (state_) {
    case State::FirstHandshake:
        where = " during the first handshake";
        break;
    case State::Talkback:
    case State::Preparing:
        where = " in talkback";
        break;
    case State::AwaitVerdict:
        // Where the line cannot tell whether the record was all read, it was still coming.
        where = current_.finished == 0 ? " during a picture" : " while it showed a picture";
        break;
    default:
        where = " between pictures";
        break;
    }
    finish(true,
           "the terminal hung up" + std::string(where) + (why.empty() ? "" : " (" + why + ")"),
           now);
}

void Session::cut_off(const std::string& why, uint64_t now) {
    if (state_ != State::Ended) finish(true, why, now);
}

// Fixes the result and reports the totals, as an error or as plain information. The queued output
// is left alone, so a goodbye can still go out.
void Session::finish(bool failed, const std::string& why, uint64_t now) {
    failed_ = failed;
    state_ = State::Ended;
    const double secs = static_cast<double>(now - started_) / 1e9;
    std::string summary = plural(static_cast<uint64_t>(shown_), "picture", "pictures") +
                          " shown, " +
                          plural(static_cast<uint64_t>(resends_), "resend", "resends") + ", " +
                          grouped(record_bytes_) + " record bytes in " + seconds_text(secs);
    env_.report.end_progress();
    if (failed)
        env_.report.error(id_, why + "; " + summary);
    else
        env_.report.info(id_, why + ": " + summary);
}

void Session::send(const std::string& bytes) {
    send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Appends a copy, so the caller's bytes need to last only for the call. The size is not limited
// here; a full output instead stops resume() from taking more input.
void Session::send(std::span<const uint8_t> bytes) {
    if (state_ == State::Ended) return;
    if (out_pos_ > 0 && out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    }
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    queued_ += bytes.size();
}

// The span points into out_ and is good only until the next send() or wrote().
std::span<const uint8_t> Session::output() const {
    return {out_.data() + out_pos_, out_.size() - out_pos_};
}

void Session::wrote(size_t n, uint64_t now) {
    out_pos_ += n;
    written_ += n;
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
        if (state_ != State::Ended) activity_ = now; // a time-out counts from here
    } else if (out_pos_ > 65536 && out_pos_ * 2 > out_.size()) {
        // Erasing moves the unwritten rest to the front, so it waits until more than 65,536 bytes,
        // and more than half of the buffer, have been written. With 70,000 of 100,000 written,
        // 30,000 bytes move.
        out_.erase(out_.begin(), out_.begin() + static_cast<long>(out_pos_));
        out_pos_ = 0;
    }
}

// Turns the total taken from the line since the session began into progress within the current
// record. For a record from 1000 to 6000, a total of 4000 gives 3000 delivered; 6500 gives 5000
// and sets the finishing time.
void Session::delivered(uint64_t total, uint64_t now) {
    Transfer& t = current_;
    if (t.end <= t.begin || t.finished) return;
    const uint64_t in_record = total > t.begin ? std::min(total, t.end) - t.begin : 0;
    // A later total may be smaller; the maximum keeps the count from going back.
    t.delivered = std::max(t.delivered, in_record);
    if (t.begin + t.delivered >= t.end) t.finished = now;
}

// While this holds, the event loop wakes at short intervals to measure the line's backlog and pass
// the result to delivered().
bool Session::transfer_in_flight() const {
    return line_.delivery_known && (state_ == State::AwaitVerdict || state_ == State::Silent) &&
           current_.end > 0 && current_.finished == 0;
}

// Without news of delivery t.finished stays 0, so there the line is due until the verdict comes.
bool Session::progress_due() const {
    if (line_.delivery_known) return transfer_in_flight();
    return (state_ == State::AwaitVerdict || state_ == State::Silent) && current_.end > 0;
}

// Gives 0 instead of a wrapped unsigned value when `now` is not later than the start.
uint64_t Session::transfer_age(uint64_t now) const {
    return now > current_.started ? now - current_.started : 0;
}

std::string Session::progress_line(uint64_t now) const {
    const Transfer& t = current_;
    const uint64_t size = t.end - t.begin;
    const double secs = static_cast<double>(now - t.started) / 1e9;
    if (!line_.delivery_known) {
        // A network line tells only that its buffers took the record, not what the terminal
        // has read: the time it has been on its way, and its resends.
        return picture_title(t) + ": " + grouped(size) + " bytes sent " + seconds_text(secs) +
               " ago, not yet answered, " +
               plural(static_cast<uint64_t>(t.resends), "resend", "resends");
    }
    const double rate = secs > 0 ? static_cast<double>(t.delivered) / secs : 0;
    std::string line = picture_title(t) + ": " + grouped(t.delivered) + " of " + grouped(size) +
                       " bytes, " + rate_text(rate) + ", " +
                       plural(static_cast<uint64_t>(t.resends), "resend", "resends");
    // Cannot wrap, as delivered() keeps its count within the record. At 9600 bit/s, 4800 bytes
    // left make 5.00 s.
    const uint64_t left = size - t.delivered;
    // At the line's own speed where it has one (ten bits a byte), else as it has gone so far.
    const double bytes_per_s = line_.bps > 0 ? line_.bps / 10 : rate;
    // With no line speed and nothing delivered yet the rate is 0; the time left is then omitted,
    // not divided by zero.
    if (bytes_per_s > 0)
        line += ", " + seconds_text(static_cast<double>(left) / bytes_per_s) + " left";
    return line;
}

} // namespace host
