// The terminal display's input decoder on any bytes a terminal may send. However the bytes
// are cut into reads, as long as they come within the Esc wait the events are the same as
// when they come in one read; once the wait is over nothing is left pending; every event is
// of a known kind with its fields in their ranges.
#include <vector>

#include "fuzz_input.h"
#include "platform/frontends/term_input.h"

namespace {

using vpc::TermEvent;
using vpc::TermInput;

std::vector<TermEvent> decode(const std::string& bytes, const std::vector<size_t>& cuts) {
    TermInput in;
    std::vector<TermEvent> out;
    size_t at = 0;
    for (const size_t cut : cuts) {
        const size_t end = cut < bytes.size() ? cut : bytes.size();
        if (end <= at) continue;
        in.feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, end - at, 1000, out);
        at = end;
    }
    if (at < bytes.size())
        in.feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at, 1000, out);
    FUZZ_CHECK(bytes.empty() || in.deadline() == vpc::kNever ||
               in.deadline() == 1000 + TermInput::kEscWait);
    in.advance(1000 + TermInput::kEscWait, out);
    FUZZ_CHECK(in.deadline() == vpc::kNever);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // The first bytes say where the reads end; the rest is what the terminal sent.
    std::vector<size_t> cuts;
    const unsigned n = in.byte() & 7;
    size_t at = 0;
    for (unsigned i = 0; i < n; ++i)
        cuts.push_back(at += in.byte());
    const std::string bytes = in.rest();

    const std::vector<TermEvent> whole = decode(bytes, {});
    const std::vector<TermEvent> cut = decode(bytes, cuts);
    FUZZ_CHECK(whole == cut);
    for (const TermEvent& e : whole) {
        FUZZ_CHECK(e.kind >= TermEvent::Key && e.kind <= TermEvent::Answer);
        if (e.kind == TermEvent::Mouse) FUZZ_CHECK(e.button >= -1 && e.button <= 2);
        if (e.kind == TermEvent::Answer)
            FUZZ_CHECK(e.answer > TermEvent::NoAnswer && e.answer <= TermEvent::CellSize);
    }
    return 0;
}
