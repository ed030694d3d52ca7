// replay:FILE[,fast]: the host's side of a recorded session played back. Each byte the line
// delivered when recorded is offered again no earlier than it came then after the last byte
// the terminal had sent before it (with ,fast as soon as the terminal has sent those bytes),
// the modem lines change the same way, and what the terminal sends is held to what it sent
// then: the first difference ends the run with kReplayDiffers, saying where.
#include <algorithm>
#include <deque>

#include "platform/board/machine.h"
#include "platform/host/line_backend.h"
#include "platform/host/session_run.h"

namespace vpc {

namespace {

struct ReplayOptions final : BackendOptions {
    std::string path;
    bool fast = false;
    std::string summary() const override { return "session " + path + (fast ? ", fast" : ""); }
};

// Something the line does (bytes in, a modem line change), tied to what the terminal had sent
// before it: `after_tx` bytes, the last of them `delay` ns earlier.
struct Cue {
    std::vector<RxByte> bytes; // empty for a modem change
    ModemLines lines;
    uint64_t after_tx = 0;
    uint64_t delay = 0;
    uint64_t recorded_at = 0;
};

class ReplayBackend final : public LineBackend, public ReplayProgress {
public:
    static constexpr size_t kShownBytes = 16;
    // After a difference, what the terminal goes on sending is gathered for this long (or
    // kShownBytes bytes) to be shown with it.
    static constexpr uint64_t kGatherNs = 20'000'000;

    ReplayBackend(const LineSpec& spec, const LineContext& ctx)
        : LineBackend(ctx), opt_(own_options<ReplayOptions>(spec, ctx)) {}
    ~ReplayBackend() override {
        if (!port_.empty()) set_replay_progress(port_, nullptr);
    }

    uint64_t sent_at(uint64_t count) const override {
        if (count == 0) return 0;
        if (sent_ < count) return kNever;
        auto it = std::lower_bound(sent_times_.begin(), sent_times_.end(), count,
                                   [](const SentMark& s, uint64_t n) { return s.count < n; });
        return it->at;
    }
    uint64_t delivered_at(uint64_t count) const override {
        if (count == 0) return 0;
        return count <= delivered_times_.size() ? delivered_times_[count - 1] : kNever;
    }

    void start(const Hold&) override {
        Session s;
        std::string error;
        if (!read_session(opt_.path, s, error)) fail(error);
        std::string port = ctx_.name;
        if (!s.lines.count(port) && s.lines.size() == 1) port = s.lines.begin()->first;
        if (!s.lines.count(port))
            fail("the session " + opt_.path + " has no line " + ctx_.name +
                 ": it was recorded without one");
        port_ = port;
        set_replay_progress(port_, this);
        uint64_t tx_count = 0, last_tx_at = 0;
        bool first_modem = true;
        for (const SessionEvent& e : s.events) {
            if (e.port != port) continue;
            if (e.kind == SessionEvent::Tx) {
                for (const RxByte& b : e.bytes) {
                    expected_.push_back(b.data);
                    expected_at_.push_back(e.t);
                }
                tx_count += e.bytes.size();
                last_tx_at = e.t;
            } else if (e.kind == SessionEvent::Rx || e.kind == SessionEvent::Modem) {
                if (e.kind == SessionEvent::Modem && first_modem && tx_count == 0 &&
                    cues_.empty()) {
                    lines_ = e.lines; // the lines as the line started
                    first_modem = false;
                    continue;
                }
                first_modem = false;
                Cue c;
                c.bytes = e.bytes;
                c.lines = e.lines;
                c.after_tx = tx_count;
                c.delay = opt_.fast ? 0 : e.t - std::min(e.t, last_tx_at);
                c.recorded_at = e.t;
                cues_.push_back(std::move(c));
            }
        }
        note("replaying %s: %zu bytes to deliver, %zu to be sent%s", opt_.path.c_str(),
             delivered_total(), expected_.size(), opt_.fast ? ", fast" : "");
    }

    std::string describe() const override { return "replay:" + opt_.path; }

    uint64_t deadline(bool room) const override {
        if (stop_at_ != kNever) return stop_at_;
        if (cues_.empty()) return kNever;
        // Bytes only when the UART has room; a modem change waits behind the bytes before it.
        const Cue& c = cues_.front();
        return c.bytes.empty() || room ? due(c) : kNever;
    }

protected:
    size_t do_read(RxByte* out, size_t max) override {
        check_stop();
        const uint64_t now = ctx_.clock.now();
        size_t n = 0;
        while (n < max && !cues_.empty() && !cues_.front().bytes.empty() &&
               due(cues_.front()) <= now) {
            Cue& c = cues_.front();
            const size_t k = std::min(max - n, c.bytes.size() - taken_);
            std::copy_n(c.bytes.begin() + static_cast<long>(taken_), k, out + n);
            n += k;
            taken_ += k;
            if (taken_ == c.bytes.size()) {
                cues_.pop_front();
                taken_ = 0;
                delivered_times_.push_back(now);
            }
        }
        return n;
    }

    void do_write(const uint8_t* p, size_t n) override {
        const uint64_t now = ctx_.clock.now();
        for (size_t i = 0; i < n; ++i) {
            const size_t at = sent_;
            ++sent_;
            if (differs_at_ != kNone) {
                if (seen_.size() < kShownBytes) seen_.push_back(p[i]);
                continue;
            }
            if (at < expected_.size() && expected_[at] == p[i]) continue;
            differs_at_ = at;
            seen_.assign(1, p[i]);
            stop_at_ = now + kGatherNs;
        }
        sent_times_.push_back({sent_, now});
        if (differs_at_ != kNone && seen_.size() >= kShownBytes) stop_at_ = now;
        check_stop();
    }

    ModemLines do_lines() override {
        check_stop();
        const uint64_t now = ctx_.clock.now();
        while (!cues_.empty() && cues_.front().bytes.empty() && due(cues_.front()) <= now) {
            lines_ = cues_.front().lines;
            cues_.pop_front();
        }
        // A modem change behind bytes not yet taken waits for them, as it came after them.
        return lines_;
    }

    void do_finish(uint64_t) override {
        if (differs_at_ != kNone) {
            report_difference();
            return;
        }
        if (sent_ < expected_.size()) {
            const size_t k = std::min(kShownBytes, expected_.size() - sent_);
            replay_differs(ctx_.name + ": the terminal ended having sent " + std::to_string(sent_) +
                           " bytes; when recorded it sent " + std::to_string(expected_.size()) +
                           ": expected at offset " + std::to_string(sent_) + " " +
                           spaced(&expected_[sent_], k) + ", seen nothing");
        }
        if (!cues_.empty())
            note("replay: %zu bytes of the recording were not delivered: the terminal ended "
                 "before it took them",
                 delivered_total());
    }

private:
    static constexpr size_t kNone = SIZE_MAX;

    // When a cue may happen in this run: `delay` after the terminal sent its `after_tx`-th
    // byte; kNever while it has not.
    uint64_t due(const Cue& c) const {
        if (c.after_tx == 0) return c.delay;
        if (differs_at_ != kNone) return kNever;
        const uint64_t at = sent_at(c.after_tx);
        return at == kNever ? kNever : at + c.delay;
    }

    size_t delivered_total() const {
        size_t n = 0;
        for (const Cue& c : cues_)
            n += c.bytes.size();
        return n - taken_;
    }

    static std::string spaced(const uint8_t* p, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += (i ? " " : "") + hex_bytes(p + i, 1);
        return s.empty() ? "nothing" : s;
    }

    void report_difference() {
        const size_t k = differs_at_ < expected_.size()
                             ? std::min(kShownBytes, expected_.size() - differs_at_)
                             : 0;
        char when[64] = "";
        if (differs_at_ < expected_at_.size())
            std::snprintf(when, sizeof when, " (sent at %.6f s when recorded)",
                          static_cast<double>(expected_at_[differs_at_]) / 1e9);
        replay_differs(ctx_.name +
                       ": the terminal sent other bytes than when recorded, at offset " +
                       std::to_string(differs_at_) + " of what it sent" + when + ": expected " +
                       (k ? spaced(&expected_[differs_at_], k) : "nothing more") + ", seen " +
                       spaced(seen_.data(), seen_.size()));
    }

    // Ends the run once a difference has been gathered.
    void check_stop() {
        if (stop_at_ == kNever || ctx_.clock.now() < stop_at_) return;
        stop_at_ = kNever;
        report_difference();
        throw Terminated{kReplayDiffers};
    }

    struct SentMark {
        uint64_t count; // bytes sent with this write
        uint64_t at;
    };

    const ReplayOptions opt_;
    std::string port_;
    std::vector<uint8_t> expected_;
    std::vector<uint64_t> expected_at_;
    std::deque<Cue> cues_;
    size_t taken_ = 0; // of the front cue's bytes
    ModemLines lines_{};
    uint64_t sent_ = 0;
    std::vector<SentMark> sent_times_;
    std::vector<uint64_t> delivered_times_; // when each cue of bytes was taken in full
    size_t differs_at_ = kNone;
    std::vector<uint8_t> seen_;
    uint64_t stop_at_ = kNever;
};

bool parse_replay(const std::string& target, const std::vector<std::string>& options,
                  std::shared_ptr<const BackendOptions>& out, std::string& error) {
    if (target.empty()) {
        error = "replay: needs the session file, as in replay:session.jsonl";
        return false;
    }
    auto o = std::make_shared<ReplayOptions>();
    o->path = target;
    o->fast = has_line_option(options, "fast");
    out = o;
    return true;
}

} // namespace

const LineKind& replay_line_kind() {
    static const LineKind kind = {
        .name = "replay",
        .synopsis = "replay:FILE",
        .prefix = "replay:",
        .options = {{"fast", "fast", " (replay: the recorded host's bytes without their pauses)"}},
        .example = "replay:s.jsonl",
        .example_what = "a recorded host played back, checked",
        .parse = parse_replay,
        .make = [](const LineSpec& spec, const LineContext& ctx) -> std::unique_ptr<LineBackend> {
            return std::make_unique<ReplayBackend>(spec, ctx);
        },
    };
    return kind;
}

} // namespace vpc
