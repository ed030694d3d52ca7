// Picks the terminal's seven-letter signals out of what it sends, so that a signal is never
// taken for typed keys and typed keys are never lost.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class Signal { Continue, Resend, Next, Abort, Test };

const char* signal_text(Signal s);

struct LineEvent {
    bool is_signal = false;
    Signal signal = Signal::Continue;
    uint8_t byte = 0; // when not a signal: a byte that is no part of one (a typed key)
};

class SignalScanner {
public:
    // One byte from the terminal; appends what it completes.
    void feed(uint8_t byte, std::vector<LineEvent>& out);
    // Gives up the bytes held as a possible start of a signal: they were keys.
    void flush(std::vector<LineEvent>& out);
    bool holding() const { return !held_.empty(); }

private:
    std::string held_;
};

} // namespace host
