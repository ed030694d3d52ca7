/*
 * Turns the text of a request line into a checked Request, and builds the JSON lines that answer
 * it. split_words cuts a line into words with quotes and escapes already resolved; parse_request
 * picks the kind by the first word and checks the count and form of the rest. Both report failure
 * by returning false with a message in `error`, a text that error_line can wrap as a reply. Reply
 * collects the fields of a successful answer, and both kinds of reply are written out by
 * json_text. Nothing is remembered between calls: the free functions share only constant tables.
 */
#include "platform/frontends/monitor_protocol.h"

#include <array>

namespace vpc::monitor {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Returns -1 for anything but a hex digit, so callers must test the result before using it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns a byte index into a column counted from 1: index 0 reads as column 1. A multi-byte
// character counts once for each of its bytes.
std::string at_column(size_t i) {
    return " (column " + std::to_string(i + 1) + ")";
}

// Reads one double-quoted word starting at s[i] == '"'; leaves i past the closing quote.
bool quoted_word(std::string_view s, size_t& i, std::string& word, std::string& error) {
    // The opening quote's place is kept so that a missing closing quote is reported where the word
    // began, not at the end of the line.
    const size_t start = i++;
    for (;;) {
        if (i >= s.size()) {
            error = "missing closing quote" + at_column(start);
            return false;
        }
        const char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            word.push_back(c);
            ++i;
            continue;
        }
        // A backslash as the last byte has nothing to escape, and s[i + 1] below would be out of
        // range.
        if (i + 1 >= s.size()) {
            error = "missing closing quote" + at_column(start);
            return false;
        }
        const char e = s[i + 1];
        switch (e) {
        case '"':
            word.push_back('"');
            break;
        case '\\':
            word.push_back('\\');
            break;
        case 'n':
            word.push_back('\n');
            break;
        case 'r':
            word.push_back('\r');
            break;
        case 't':
            word.push_back('\t');
            break;
        case 'x': {
            // A digit past the end of the line counts as -1, so a cut-off escape gets the same
            // message as a wrong digit.
            const int hi = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
            const int lo = i + 3 < s.size() ? hex_value(s[i + 3]) : -1;
            if (hi < 0 || lo < 0) {
                error = "\\x needs two hex digits" + at_column(i);
                return false;
            }
            // \x41 gives 4 * 16 + 1 = 65, the letter A. The byte goes in as it is, so a word may
            // hold bytes that are not valid UTF-8. All four characters are consumed here, and
            // `continue` skips the two-character step below the switch.
            word.push_back(static_cast<char>(hi * 16 + lo));
            i += 4;
            continue;
        }
        default:
            error = std::string("unknown escape \\") + e +
                    " (expected \\\" \\\\ \\n \\r \\t or \\xHH)" + at_column(i);
            return false;
        }
        i += 2;
    }
}

// The code point of the valid UTF-8 sequence at s[i], and its length; 0 when the bytes there
// are not one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, or a
// sequence cut short).
size_t utf8_at(std::string_view s, size_t i, char32_t& cp) {
    // Reads without a bounds check: the caller must pass i < s.size(), and later bytes are read
    // only after the length test below.
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    const uint8_t c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF; // the range of the second byte
    // C0 and C1 could only start overlong forms and 80 to BF are continuation bytes, so all of
    // them end in the final `return 0`.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0; // overlong below U+0800
        if (c == 0xED) hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90; // overlong below U+10000
        if (c == 0xF4) hi = 0x8F; // past U+10FFFF
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const uint8_t t = b(k);
        // Only the second byte has a narrowed range. E0 9F BF, for example, would give U+07FF,
        // which fits in two bytes, and is refused because 9F is below A0.
        if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3, then 3 * 64 + 41 = 233,
        // U+00E9. After a refusal `cp` may hold a partial value, so callers look at the returned
        // length first.
        cp = (cp << 6) | (t & 0x3F);
    }
    return len;
}

// Does not check for surrogates or too large values; the caller must pass a real code point.
// U+FFFD takes the three-byte branch and becomes EF BF BD.
void append_utf8_cp(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

struct Usage {
    std::string_view name;
    std::string_view usage;
};
// Feeds both the "expected:" messages and the list of names for an unknown request. A kind that
// parse_request knows but this table lacks would be refused with an empty message.
constexpr Usage kUsage[] = {
    {"screen", "screen"},
    {"cell", "cell COL ROW"},
    {"pixel", "pixel X Y"},
    {"dac", "dac N"},
    {"screendump", "screendump PATH"},
    {"screenshot", "screenshot PATH"},
    {"key", "key NAME..."},
    {"type", "type TEXT (one word: quote text with blanks)"},
    {"mouse", "mouse X Y"},
    {"button", "button left|right|middle down|up"},
    {"wait", "wait text STR [MS] | wait mode N [MS] | wait pixel X Y COLOR [MS] | wait exit [MS]"},
    {"events", "events"},
};

std::string expected(std::string_view name) {
    for (const auto& u : kUsage)
        if (u.name == name) return "expected: " + std::string(u.usage);
    return {};
}

// w[i] must exist, so callers check the number of words first.
bool number_arg(const std::vector<std::string>& w, size_t i, std::string_view what, uint32_t& out,
                std::string& error) {
    if (parse_number(w[i], out)) return true;
    error = std::string(what) + " is not a number: " + w[i] + "; " + expected(w[0]);
    return false;
}

} // namespace

// A blank line succeeds with no words. On failure `words` keeps those read before the error, so it
// is usable only when true is returned.
bool split_words(std::string_view line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t i = 0;
    for (;;) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        if (i >= line.size()) return true;
        std::string word;
        // A quote opens a quoted word only as its first character. This is also the one way to get
        // an empty word: "" yields one of length zero.
        if (line[i] == '"') {
            if (!quoted_word(line, i, word, error)) return false;
            // i is already past the closing quote, so i - 1 names the quote itself. Without this
            // test "ab"cd would silently become two words.
            if (i < line.size() && !is_blank(line[i])) {
                error = "a closing quote must end the word" + at_column(i - 1);
                return false;
            }
        } else {
            for (; i < line.size() && !is_blank(line[i]); ++i) {
                if (line[i] == '"') {
                    error = "a quote inside a word: quote the whole word" + at_column(i);
                    return false;
                }
                word.push_back(line[i]);
            }
        }
        words.push_back(std::move(word));
    }
}

// Accepts decimal, a 0x prefix or an h suffix: 31, 0x1F and 1Fh all give 31. Signs are refused,
// and `out` is left alone on failure.
bool parse_number(std::string_view w, uint32_t& out) {
    unsigned base = 10;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        base = 16;
        w.remove_prefix(2);
    } else if (w.size() > 1 && (w.back() == 'h' || w.back() == 'H')) {
        base = 16;
        w.remove_suffix(1);
    }
    if (w.empty()) return false;
    uint64_t v = 0;
    for (const char c : w) {
        const int d = hex_value(c);
        // hex_value also knows letters, so the base test is what refuses 12a as a decimal number.
        if (d < 0 || static_cast<unsigned>(d) >= base) return false;
        v = v * base + static_cast<unsigned>(d);
        // Testing after each digit keeps v below 2^32 before the next multiplication, so the
        // 64-bit value cannot wrap however long the word is.
        if (v > UINT32_MAX) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

std::vector<char32_t> decode_text(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        const size_t len = utf8_at(text, i, cp);
        if (len == 0) {
            // Only one byte is consumed, and decoding resumes at the next. The offset keeps a lone
            // byte E9 apart from the character U+00E9, which arrives as C3 A9.
            out.push_back(kRawByte + static_cast<uint8_t>(text[i]));
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t kept = 0; // text before this is in `out`
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        if (static_cast<uint8_t>(text[i]) < 0x80) {
            ++i;
        } else if (const size_t len = utf8_at(text, i, cp)) {
            i += len;
        } else {
            out.append(text.substr(kept, i - kept));
            append_utf8_cp(out, 0xFFFD);
            // Each bad byte gets its own replacement character: a\xFFb copies "a", adds U+FFFD and
            // leaves `kept` at 2, so "b" follows with the next copy. A sequence cut short after
            // two bytes gives two replacements.
            kept = ++i;
        }
    }
    out.append(text.substr(kept));
    return out;
}

// The indent of -1 gives compact output, and line breaks inside strings come out escaped, so the
// result stays on one line.
std::string json_text(const Json& value) {
    // The strings are valid UTF-8 already; `replace` only keeps a stray byte from throwing.
    std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // In JSON text the bytes of U+2028 and U+2029 occur only inside strings.
    for (size_t at = 0; (at = s.find("\xE2\x80", at)) != std::string::npos;) {
        if (at + 2 < s.size() && (s[at + 2] == '\xA8' || s[at + 2] == '\xA9')) {
            s.replace(at, 3, s[at + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            at += 6;
        } else {
            // Another character starting with the same two bytes, such as E2 80 94, stays as it
            // is.
            at += 2;
        }
    }
    return s;
}

std::string json_string(std::string_view text) {
    return json_text(Json(valid_utf8(text)));
}

// `r` is reset first but may be partly filled when false is returned, so it counts only on
// success.
bool parse_request(const std::vector<std::string>& w, Request& r, std::string& error) {
    r = Request{};
    if (w.empty()) {
        error = "empty request";
        return false;
    }
    const std::string& name = w[0];
    const size_t args = w.size() - 1;
    // Stands first in the && chains below, so that number_arg never indexes a word that is not
    // there.
    const auto shape = [&](bool ok) {
        if (!ok) error = expected(name);
        return ok;
    };
    if (name == "screen" || name == "events") {
        r.kind = name == "screen" ? Request::Screen : Request::Events;
        return shape(args == 0);
    }
    if (name == "cell" || name == "pixel" || name == "mouse") {
        r.kind = name == "cell" ? Request::Cell : name == "pixel" ? Request::Pixel : Request::Mouse;
        const bool cell = r.kind == Request::Cell;
        return shape(args == 2) && number_arg(w, 1, cell ? "COL" : "X", r.x, error) &&
               number_arg(w, 2, cell ? "ROW" : "Y", r.y, error);
    }
    if (name == "dac") {
        r.kind = Request::Dac;
        return shape(args == 1) && number_arg(w, 1, "N", r.n, error);
    }
    if (name == "screendump" || name == "screenshot") {
        r.kind = name == "screendump" ? Request::Screendump : Request::Screenshot;
        if (!shape(args == 1 && !w[1].empty())) return false;
        r.text = w[1];
        return true;
    }
    if (name == "key") {
        r.kind = Request::Key;
        if (!shape(args >= 1)) return false;
        r.names.assign(w.begin() + 1, w.end());
        return true;
    }
    if (name == "type") {
        r.kind = Request::Type;
        if (!shape(args == 1)) return false;
        r.text = w[1];
        return true;
    }
    if (name == "button") {
        r.kind = Request::Button;
        if (!shape(args == 2)) return false;
        static constexpr std::array<std::string_view, 3> kButtons = {"left", "right", "middle"};
        // The table's size, 3, marks "no such button"; a match replaces it with 0 for left, 1 for
        // right or 2 for middle.
        r.n = kButtons.size();
        for (uint32_t b = 0; b < kButtons.size(); ++b)
            if (w[1] == kButtons[b]) r.n = b;
        if (r.n == kButtons.size() || (w[2] != "down" && w[2] != "up")) return shape(false);
        r.down = w[2] == "down";
        return true;
    }
    if (name == "wait") {
        if (args < 1) return shape(false);
        const std::string& what = w[1];
        // Counts the name and the kind too: `wait text READY 500` has four words and `fixed` is 3,
        // so w[3] is the time-out. Without that word timeout_ms keeps its default.
        size_t fixed; // words before the optional time-out
        if (what == "text" && args >= 2) {
            r.kind = Request::WaitText;
            r.text = w[2];
            if (r.text.empty()) {
                error = "wait text: STR is empty; " + expected(name);
                return false;
            }
            fixed = 3;
        } else if (what == "mode" && args >= 2) {
            r.kind = Request::WaitMode;
            if (!number_arg(w, 2, "N", r.n, error)) return false;
            fixed = 3;
        } else if (what == "pixel" && args >= 4) {
            r.kind = Request::WaitPixel;
            if (!number_arg(w, 2, "X", r.x, error) || !number_arg(w, 3, "Y", r.y, error) ||
                !number_arg(w, 4, "COLOR", r.n, error))
                return false;
            fixed = 5;
        } else if (what == "exit") {
            r.kind = Request::WaitExit;
            fixed = 2;
        } else {
            return shape(false);
        }
        if (w.size() > fixed + 1) return shape(false);
        if (w.size() == fixed + 1) return number_arg(w, fixed, "MS", r.timeout_ms, error);
        return true;
    }
    std::string all;
    for (const auto& u : kUsage) {
        if (!all.empty()) all.push_back(' ');
        all.append(u.name);
    }
    error = "unknown request \"" + name + "\"; expected one of: " + all;
    return false;
}

Reply::Reply() : j_(Json::object()) {
    j_["ok"] = true;
}

// Setting a key again replaces its earlier value, here and in the other setters.
Reply& Reply::num(std::string_view k, int64_t v) {
    j_[std::string(k)] = v;
    return *this;
}

Reply& Reply::str(std::string_view k, std::string_view text) {
    j_[std::string(k)] = valid_utf8(text);
    return *this;
}

Reply& Reply::nums(std::string_view k, std::initializer_list<int64_t> v) {
    j_[std::string(k)] = Json(std::vector<int64_t>(v));
    return *this;
}

Reply& Reply::strs(std::string_view k, const std::vector<std::string>& v) {
    Json a = Json::array();
    for (const auto& text : v)
        a.push_back(valid_utf8(text));
    j_[std::string(k)] = std::move(a);
    return *this;
}

// Strings inside `value` do not pass through valid_utf8 here; a stray byte is replaced only when
// json_text writes the reply.
Reply& Reply::add(std::string_view k, Json value) {
    j_[std::string(k)] = std::move(value);
    return *this;
}

std::string Reply::line() const {
    return json_text(j_) + "\n";
}

std::string error_line(std::string_view message) {
    Json j = Json::object();
    j["ok"] = false;
    // The message may quote the client's own words, which can hold arbitrary bytes from \xHH
    // escapes.
    j["error"] = valid_utf8(message);
    return json_text(j) + "\n";
}

} // namespace vpc::monitor
