// The parser of a line setting: BACKEND[,pace][,speed=BPS][,log=FILE][,uart=MODEL][,its own
// options]. The backend and its own part come from the table of line kinds; the options every
// line has are parsed here.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/host/line_backend.h"

namespace vpc {

namespace {

// Both bounds are inclusive, and the upper one fits in 32 bits, so parse_common can narrow an
// accepted speed without loss.
constexpr uint32_t kMinSpeed = 50;
constexpr uint32_t kMaxSpeed = 100'000'000;

// The options every line takes, as written ("key=" for one with a value) and as listed.
struct CommonOption {
    const char* name;
    const char* usage;
};
// parse_common tells these apart by key and takes whatever is not pace, speed or log as uart, so
// an entry added here needs its own branch there.
constexpr CommonOption kCommon[] = {
    {"pace", "pace"},
    {"speed=", "speed=BPS"},
    {"log=", "log=FILE"},
    {"uart=", "uart=16550a|16550|16450|8250"},
};

// Names the tests' builds give their own lines: named here, they are told apart from a typo.
constexpr const char* kTestLines[] = {"scripted"};

// Empty parts are kept: "a,,b" gives "a", "" and "b", which lets parse_options report the empty
// one. Even empty text gives one part, so the result always has a front.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        parts.emplace_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// "a, b or c"
std::string join_or(const std::vector<std::string>& items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) s += i + 1 == items.size() ? " or " : ", ";
        s += items[i];
    }
    return s;
}

// Whether `item` is the option written `name` ("pace", or "speed=" with its value).
bool names(const std::string& item, const std::string& name) {
    // "speed=" without a value still matches, so the value check can explain what is needed;
    // "speed" without the sign, or "pace=1", matches nothing here.
    return name.ends_with('=') ? item.starts_with(name) : item == name;
}

const CommonOption* common_option(const std::string& item) {
    for (const CommonOption& o : kCommon)
        if (names(item, o.name)) return &o;
    return nullptr;
}

const LineOption* own_option(const LineKind& kind, const std::string& item) {
    for (const LineOption& o : kind.options)
        if (names(item, o.name)) return &o;
    return nullptr;
}

// The kind, other than `not_this`, whose own option `item` is; null if none.
const LineKind* kind_owning(const std::string& item, const LineKind* not_this,
                            const LineOption** option) {
    for (const LineKind& k : line_kinds()) {
        // Kinds are compared by address, so `not_this` has to point into line_kinds(); the table
        // holds copies of what functions such as none_line_kind() return.
        if (&k == not_this) continue;
        if (const LineOption* o = own_option(k, item)) {
            *option = o;
            return &k;
        }
    }
    return nullptr;
}

// No kind is left out of the search, so another backend's option counts too. At the end of a
// target with commas it is then taken off and refused with a message, not passed on as part of the
// target.
bool is_option(const std::string& item) {
    const LineOption* o = nullptr;
    return common_option(item) || kind_owning(item, nullptr, &o);
}

// The kind whose setting `head` is, and its target; null with `error` set when there is none.
const LineKind* kind_of_head(const std::string& head, std::string& target, std::string& error) {
    const std::string name = head.substr(0, head.find(':'));
    for (const LineKind& k : line_kinds()) {
        if (k.prefix.empty()) {
            // A name without a target.
            if (head == k.name) return &k;
            // Text such as "pty:x" names a known kind but has a target it cannot take, which
            // deserves a clearer message than an unknown backend.
            if (name == k.name) {
                error = k.name + " takes nothing after it: write just " + k.name;
                return nullptr;
            }
        } else if (head.starts_with(k.prefix) || head + ":" == k.prefix) {
            // A prefix written without its colon is accepted as an empty target: "replay" has 6
            // characters against the 7 of "replay:", so substr is skipped, as it would throw
            // there, and parse_replay asks for the file.
            target = head.size() > k.prefix.size() ? head.substr(k.prefix.size()) : "";
            return &k;
        }
    }
    // Looked at only after the table, so a program that has added such a line gets it and the
    // others get this message.
    for (const char* t : kTestLines) {
        if (name == t) {
            error = name + " is a line for the tests only: " + line_backends_list();
            return nullptr;
        }
    }
    error = "unknown line backend '" + head + "': " + line_backends_list();
    return nullptr;
}

// The caller has already matched the key against kCommon. A failure can leave earlier options
// stored in `out`, which is harmless because parse_line_spec passes its local copy.
bool parse_common(const std::string& key, const std::string& value, LineSpec& out,
                  std::string& error) {
    if (key == "pace") {
        out.pace = true;
    } else if (key == "speed") {
        uint64_t bps = 0;
        if (!parse_line_number(value, kMinSpeed, kMaxSpeed, bps)) {
            error = "speed=" + value + ": give the nominal speed in bit/s, from " +
                    std::to_string(kMinSpeed) + " to " + std::to_string(kMaxSpeed);
            return false;
        }
        out.speed_bps = static_cast<uint32_t>(bps);
    } else if (key == "log") {
        if (value.empty()) {
            error = "log= needs a file name, as in log=wire.txt";
            return false;
        }
        out.log_file = value;
    } else {
        // The model is compared and stored in lower case, so "16550A" becomes "16550a", while the
        // message quotes the value as it was typed.
        std::string model = value;
        std::transform(model.begin(), model.end(), model.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (model != "16550a" && model != "16550" && model != "16450" && model != "8250") {
            error = "uart=" + value + ": use uart=16550a, 16550, 16450 or 8250";
            return false;
        }
        out.uart_model = model;
    }
    return true;
}

// Each option in turn: the common ones into `out`, the kind's own ones checked for being given
// once (their meaning is the kind's parser's).
bool parse_options(const LineKind& kind, const std::vector<std::string>& items, LineSpec& out,
                   std::vector<std::string>& seen, std::string& error) {
    for (const std::string& item : items) {
        if (item.empty()) {
            error = "empty option between commas: " + line_options_list();
            return false;
        }
        const bool common = common_option(item) != nullptr;
        if (!common && !own_option(kind, item)) {
            // An option that belongs elsewhere is answered with its owner: "fast" given to another
            // backend yields "fast is for replay:FILE only" and the option's extra text.
            const LineOption* o = nullptr;
            if (const LineKind* owner = kind_owning(item, &kind, &o))
                error = o->usage + " is for " + owner->synopsis + " only" + o->elsewhere;
            else
                error = "unknown option '" + item + "': " + line_options_list();
            return false;
        }
        // Repeats are found by key, so "speed=300,speed=1200" is refused although the items
        // differ. An item without an equals sign is its own key.
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            error = (eq == std::string::npos ? key : key + "=") + " is given twice";
            return false;
        }
        seen.push_back(key);
        if (common &&
            !parse_common(key, eq == std::string::npos ? "" : item.substr(eq + 1), out, error))
            return false;
    }
    return true;
}

} // namespace

bool parse_line_number(const std::string& s, uint64_t lo, uint64_t hi, uint64_t& out) {
    // Twelve digits keep the value below 10^12, so the multiplication cannot overflow 64 bits.
    // Leading zeros count towards the limit, and `out` is written only on success.
    if (s.empty() || s.size() > 12) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

bool has_line_option(const std::vector<std::string>& options, const std::string& name) {
    // The whole item is compared, so this finds "fast" but not "key=" in "key=x".
    return std::find(options.begin(), options.end(), name) != options.end();
}

std::string line_backends_list() {
    std::vector<std::string> items;
    for (const LineKind& k : line_kinds())
        if (k.listed) items.push_back(k.synopsis);
    return "use " + join_or(items);
}

std::vector<std::string> line_option_usages() {
    std::vector<std::string> items;
    for (const CommonOption& o : kCommon)
        items.emplace_back(o.usage);
    // line_usage_text recognises these items by the opening parenthesis and puts a comma after the
    // first blank, so the shape "(name:) usage" has to be kept in step with it.
    for (const LineKind& k : line_kinds())
        if (k.listed)
            for (const LineOption& o : k.options)
                items.push_back("(" + k.name + ":) " + o.usage);
    return items;
}

std::string line_options_list() {
    return "use " + join_or(line_option_usages());
}

// The first part between commas chooses the kind, the rest is divided into target and options, and
// the kind's parser runs before parse_options, so a bad target is reported ahead of a bad option.
// The work is done on a local LineSpec that is moved out at the end, so a failure leaves `out` as
// it was.
bool parse_line_spec(const std::string& text, LineSpec& out, std::string& error) {
    LineSpec spec;
    spec.text = text;
    if (text.empty()) {
        error = "empty line setting: " + line_backends_list();
        return false;
    }
    std::vector<std::string> parts = split(text, ',');
    std::string target;
    const LineKind* kind = kind_of_head(parts.front(), target, error);
    if (!kind) return false;
    std::vector<std::string> items;
    // Items are taken from the back until one is not an option: in "exec:cmd a,pace,b,log=x" only
    // log=x is taken, as b stops the loop and pace stays in the command. The first part is never
    // taken.
    if (kind->commas_in_target) {
        // The target keeps its commas; only trailing items that name an option are options.
        while (parts.size() > 1 && is_option(parts.back())) {
            // Inserting at the front restores the written order, since the loop runs backwards.
            items.insert(items.begin(), parts.back());
            parts.pop_back();
        }
        // kind_of_head saw only the text before the first comma, so the target is built again from
        // the parts that remain.
        target.clear();
        for (size_t i = 0; i < parts.size(); ++i)
            target += (i ? "," : "") + parts[i];
        target = target.substr(kind->prefix.size());
    } else {
        items.assign(parts.begin() + 1, parts.end());
    }
    spec.backend = kind->name;
    if (kind->parse) {
        // Only the kind's own options reach its parser, an identical repeat just once; common,
        // unknown and repeated ones are left for parse_options to handle or refuse.
        std::vector<std::string> own;
        for (const std::string& item : items)
            if (own_option(*kind, item) && !has_line_option(own, item)) own.push_back(item);
        if (!kind->parse(target, own, spec.own, error)) return false;
    }
    std::vector<std::string> seen;
    if (!parse_options(*kind, items, spec, seen, error)) return false;
    // `seen` holds keys without the equals sign, hence "speed". It shows whether the option was
    // written, whatever value speed_bps holds.
    const bool speed_given = has_line_option(seen, "speed");
    // This test comes before the exclusion below, so a device given both options is told that pace
    // does not apply.
    if (kind->device && (spec.pace || speed_given)) {
        error = std::string(spec.pace ? "pace" : "speed=") +
                " does not apply to a real device: it runs at the rate the UART is programmed "
                "for";
        return false;
    }
    if (spec.pace && speed_given) {
        error = "pace and speed= exclude each other: a paced line runs at the rate the UART is "
                "programmed for, speed= sets the rate of a line that is not paced";
        return false;
    }
    out = std::move(spec);
    return true;
}

} // namespace vpc
