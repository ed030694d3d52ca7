// The tests' own line ("scripted", added to the table of line kinds only in the tests' builds):
// bytes arrive at given clock times, each optionally with a parity or framing error or as a break;
// DCD, CTS, DSR and RI change at given times, several at once; every byte the UART sent and every
// DTR and RTS change is recorded with its time, and every set_line_params call. Times are the
// machine clock's (a virtual clock in tests).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/line_backend.h"

namespace vpc {

class ScriptedBackend final : public LineBackend {
public:
    // The lines before the first change: by default a connected line (DCD, CTS, DSR on).
    explicit ScriptedBackend(LineContext ctx, ModemLines initial = {true, true, true, false});

    // ---- the script ----------------------------------------------------------------------
    // `bytes` arrive at `at`, in order, each with `flags` (RxFlag bits). Bytes queued for the
    // same time arrive in the order they were queued.
    void receive(uint64_t at, std::string_view bytes, uint8_t flags = 0);
    void receive_break(uint64_t at) { receive(at, std::string_view("\0", 1), kRxBreak); }
    // The lines named change at `at`; the others keep their state.
    struct LineChange {
        std::optional<bool> dcd, cts, dsr, ri;
    };
    void change_lines(uint64_t at, LineChange c);

    // ---- the record ----------------------------------------------------------------------
    struct Sent {
        uint64_t at;
        uint8_t byte;
    };
    struct Control {
        uint64_t at;
        bool dtr, rts;
    };
    const std::vector<Sent>& sent() const { return sent_; }
    // The bytes sent, as a string.
    std::string sent_bytes() const;
    // DTR and RTS as first set, then at each change.
    const std::vector<Control>& controls() const { return controls_; }
    const std::vector<LineParams>& params() const { return params_; }
    // Bytes scripted and not yet taken (due or not).
    size_t waiting() const { return rx_.size(); }
    bool finished() const { return finished_; }

    // ---- LineBackend ---------------------------------------------------------------------
    void start(const Hold&) override {}
    void set_line_params(const LineParams& p) override { params_.push_back(p); }
    uint64_t deadline(bool room) const override;
    std::string describe() const override { return "scripted"; }

protected:
    size_t do_read(RxByte* out, size_t max) override;
    void do_write(const uint8_t* p, size_t n) override;
    ModemLines do_lines() override;
    void do_set_dtr_rts(bool dtr, bool rts) override;
    void do_finish(uint64_t) override { finished_ = true; }

private:
    struct Timed {
        uint64_t at;
        RxByte b;
    };
    void apply_due(uint64_t now);

    ModemLines lines_;
    std::deque<Timed> rx_;                        // in time order, stable
    std::multimap<uint64_t, LineChange> changes_; // not yet applied
    std::vector<Sent> sent_;
    std::vector<Control> controls_;
    std::vector<LineParams> params_;
    bool finished_ = false;
};

} // namespace vpc
