/*
 * Plays a script of received bytes and modem line changes against the machine clock, and records
 * what the other side sends. Tests queue events with receive and change_lines. Nothing fires by
 * itself: deadline reports the next time of interest, and do_read and do_lines consume what is due
 * when they are called.
 */
#include "support/scripted_backend.h"

#include <algorithm>

namespace vpc {

ScriptedBackend::ScriptedBackend(LineContext ctx, ModemLines initial)
    : LineBackend(std::move(ctx)), lines_(initial) {}

void ScriptedBackend::receive(uint64_t at, std::string_view bytes, uint8_t flags) {
    // After every byte queued for `at` or earlier, so equal times keep the queuing order.
    auto pos = std::upper_bound(rx_.begin(), rx_.end(), at,
                                [](uint64_t t, const Timed& e) { return t < e.at; });
    // Built aside and inserted in one go, so pos stays valid until it is used.
    std::vector<Timed> add;
    add.reserve(bytes.size());
    for (char c : bytes)
        add.push_back(Timed{at, RxByte{static_cast<uint8_t>(c), flags}});
    rx_.insert(pos, add.begin(), add.end());
}

void ScriptedBackend::change_lines(uint64_t at, LineChange c) {
    changes_.emplace(at, c); // a multimap keeps equal keys in insertion order
}

std::string ScriptedBackend::sent_bytes() const {
    std::string s;
    for (const Sent& b : sent_)
        s += static_cast<char>(b.byte);
    return s;
}

// Line changes count even without room, but a byte that cannot be taken yet must not set the
// deadline.
uint64_t ScriptedBackend::deadline(bool room) const {
    uint64_t d = changes_.empty() ? kNever : changes_.begin()->first;
    if (room && !rx_.empty()) d = std::min(d, rx_.front().at);
    return d;
}

size_t ScriptedBackend::do_read(RxByte* out, size_t max) {
    const uint64_t now = ctx_.clock.now();
    size_t n = 0;
    // The queue is in time order, so the first byte not yet due ends the read.
    while (n < max && !rx_.empty() && rx_.front().at <= now) {
        out[n++] = rx_.front().b;
        rx_.pop_front();
    }
    return n;
}

void ScriptedBackend::do_write(const uint8_t* p, size_t n) {
    const uint64_t now = ctx_.clock.now();
    for (size_t i = 0; i < n; ++i)
        sent_.push_back(Sent{now, p[i]});
}

// Overdue changes are applied in time order and the last wins: DCD off at 10 and on at 20, first
// asked for at 30, reads as on.
void ScriptedBackend::apply_due(uint64_t now) {
    while (!changes_.empty() && changes_.begin()->first <= now) {
        const LineChange& c = changes_.begin()->second;
        if (c.dcd) lines_.dcd = *c.dcd;
        if (c.cts) lines_.cts = *c.cts;
        if (c.dsr) lines_.dsr = *c.dsr;
        if (c.ri) lines_.ri = *c.ri;
        // Erased last, because c refers into this entry.
        changes_.erase(changes_.begin());
    }
}

ModemLines ScriptedBackend::do_lines() {
    apply_due(ctx_.clock.now());
    return lines_;
}

void ScriptedBackend::do_set_dtr_rts(bool dtr, bool rts) {
    // The first call is recorded even when both are off.
    if (!controls_.empty() && controls_.back().dtr == dtr && controls_.back().rts == rts) return;
    controls_.push_back(Control{ctx_.clock.now(), dtr, rts});
}

namespace {
// Every test program links this file: its machines take "scripted" like any other backend.
const bool kScriptedKnown =
    (add_line_kind({
         .name = "scripted",
         .synopsis = "scripted",
         .listed = false,
         .make = [](const LineSpec&, const LineContext& ctx) -> std::unique_ptr<LineBackend> {
             return std::make_unique<ScriptedBackend>(ctx);
         },
     }),
     true);
} // namespace

} // namespace vpc
