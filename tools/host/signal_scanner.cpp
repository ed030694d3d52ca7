#include "tools/host/signal_scanner.h"

#include <array>
#include <cstring>

namespace host {

namespace {

struct Known {
    Signal signal;
    const char* text;
};
constexpr std::array<Known, 5> kSignals{{{Signal::Continue, "KQZCONT"},
                                         {Signal::Resend, "KQZRESD"},
                                         {Signal::Next, "KQZNEXT"},
                                         {Signal::Abort, "KQZABRT"},
                                         {Signal::Test, "KQZTEST"}}};
constexpr size_t kSignalLength = 7;

// Whether `held` begins some signal; `whole` is set when it is one.
bool is_start(const std::string& held, const Known*& whole) {
    whole = nullptr;
    bool start = false;
    for (const Known& k : kSignals) {
        if (held.size() <= kSignalLength && std::memcmp(held.data(), k.text, held.size()) == 0) {
            start = true;
            if (held.size() == kSignalLength) whole = &k;
        }
    }
    return start;
}

} // namespace

const char* signal_text(Signal s) {
    for (const Known& k : kSignals)
        if (k.signal == s) return k.text;
    return "?";
}

void SignalScanner::feed(uint8_t byte, std::vector<LineEvent>& out) {
    held_.push_back(static_cast<char>(byte));
    // Drop bytes from the front until what is held could still become a signal; a byte that
    // broke a signal may itself begin the next one.
    for (;;) {
        const Known* whole = nullptr;
        if (is_start(held_, whole)) {
            if (whole) {
                out.push_back({true, whole->signal, 0});
                held_.clear();
            }
            return;
        }
        out.push_back({false, Signal::Continue, static_cast<uint8_t>(held_[0])});
        held_.erase(0, 1);
        if (held_.empty()) return;
    }
}

void SignalScanner::flush(std::vector<LineEvent>& out) {
    for (char c : held_)
        out.push_back({false, Signal::Continue, static_cast<uint8_t>(c)});
    held_.clear();
}

} // namespace host
