// The monitor's requests, as a client's bytes: each line is split, checked and carried out on
// a headless machine, and every wait is run to its end. Every reply is one line of valid JSON,
// an object whose "ok" says how it went (with an "error" when it did not), and every request
// gets exactly one reply; a blank line gets none. The wire format's pieces hold on the same
// bytes: any text made valid UTF-8 stays as it is when made so again and survives a JSON
// string's round trip; a word read as a number reads the same when written in decimal.
#include <algorithm>
#include <string>

#include "fuzz_input.h"
#include "platform/board/machine.h"
#include "platform/frontends/monitor_impl.h"
#include "platform/host/compose.h"
#include "support/fresh_machine.h"

namespace {

using vpc::monitor::Json;

struct World {
    testing_support::TempDir dir;
    std::unique_ptr<vpc::Machine> m;
    World() { m = vpc::make_machine(testing_support::test_config(dir.path())); }
};

// The client's bytes with the path of every screendump request replaced by one inside the
// temporary folder, so that no input writes anywhere else; and the number of replies due.
std::string make_safe(const std::string& bytes, const std::string& dir, size_t& requests) {
    std::string out;
    requests = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t nl = bytes.find('\n', at);
        const bool last = nl == std::string::npos;
        if (last) nl = bytes.size();
        std::string line = bytes.substr(at, nl - at);
        at = nl + 1;
        std::vector<std::string> words;
        std::string error;
        const bool ok = vpc::monitor::split_words(line, words, error);
        if (!ok || !words.empty()) ++requests;
        if (ok && !words.empty() && words[0] == "screendump") {
            line = "screendump " + dir + "/dump.png";
            for (size_t i = 2; i < words.size(); ++i)
                line += " x"; // as many arguments as were given
        }
        out += line;
        if (!last) out += '\n';
    }
    return out;
}

void check_format(const std::string& bytes) {
    namespace mon = vpc::monitor;
    const std::string text = mon::valid_utf8(bytes);
    FUZZ_CHECK(mon::valid_utf8(text) == text);
    const Json back = Json::parse(mon::json_string(text), nullptr, false);
    FUZZ_CHECK(back.is_string() && back.get<std::string>() == text);
    for (const char32_t c : mon::decode_text(text))
        FUZZ_CHECK(c < mon::kRawByte || c >= mon::kRawByte + 0x100);
    std::vector<std::string> words;
    std::string error;
    if (!mon::split_words(bytes.substr(0, bytes.find('\n')), words, error)) return;
    for (const std::string& w : words) {
        uint32_t v = 0, again = 0;
        if (!mon::parse_number(w, v)) continue;
        FUZZ_CHECK(mon::parse_number(std::to_string(v), again) && again == v);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;
    vpc::Machine& m = *world->m;
    if (size > 16 * 1024) return -1; // well below the longest request
    check_format(std::string(reinterpret_cast<const char*>(data), size));
    m.keyboard.reset();
    (void)m.take_events();

    vpc::Monitor::Impl impl(m);
    impl.clients.emplace_back();
    vpc::MonitorClient& c = impl.clients.back();
    size_t requests = 0;
    c.in = make_safe(std::string(reinterpret_cast<const char*>(data), size), world->dir.path(),
                     requests);
    c.eof = true;
    uint64_t now = 0;
    // Each line is taken once, and a wait is looked at once more when it ends.
    const size_t lines = static_cast<size_t>(std::count(c.in.begin(), c.in.end(), '\n')) + 1;
    for (size_t steps = 0; steps <= lines * 2 + 2; ++steps) {
        if (!impl.answer_one(c, now)) {
            if (!c.wait) break;
            // Nothing on the screen changes: a wait ends at its deadline.
            FUZZ_CHECK(c.wait->deadline != vpc::kNever);
            now = c.wait->deadline;
        }
    }
    FUZZ_CHECK(!c.wait);
    FUZZ_CHECK(!c.has_backlog());

    size_t replies = 0;
    for (size_t at = 0; at < c.out.size();) {
        const size_t nl = c.out.find('\n', at);
        FUZZ_CHECK(nl != std::string::npos);
        const std::string line = c.out.substr(at, nl - at);
        at = nl + 1;
        ++replies;
        const Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        FUZZ_CHECK(j.is_object());
        FUZZ_CHECK(j.contains("ok") && j["ok"].is_boolean());
        if (!j["ok"].get<bool>()) FUZZ_CHECK(j.contains("error") && j["error"].is_string());
        FUZZ_CHECK(vpc::monitor::json_text(j) == line);
    }
    FUZZ_CHECK(replies == requests);
    return 0;
}
