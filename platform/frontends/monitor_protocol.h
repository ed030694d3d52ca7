// The monitor's wire format, apart from any socket or machine: splitting a request line into
// words, reading numbers, checking a request's arguments, and writing JSON replies.
//
// A request is one line of words separated by blanks (spaces or tabs). A bare word is taken
// as it stands, backslashes included (`type C:\DOS` types a backslash). A word that begins
// with a double quote runs to the closing quote and may hold blanks and the escapes \" \\ \n
// \r \t and \xHH (two hex digits, any byte); the closing quote must end the word. A quote
// inside a bare word, an unknown escape or a missing closing quote makes the line malformed.
//
// A reply is one line of JSON: {"ok":true,...} or {"ok":false,"error":"..."}, its fields in
// the order they were added, always valid UTF-8 whatever bytes went in.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vpc::monitor {

// Splits `line` (without its line feed; one trailing CR is ignored) into words. On a
// malformed line returns false and says why in `error`.
bool split_words(std::string_view line, std::vector<std::string>& words, std::string& error);

// A number as decimal ("19"), or hexadecimal as "0x13" or "13h" (either case). False for
// anything else, or a value past 32 bits.
bool parse_number(std::string_view word, uint32_t& out);

// Text of a request (a `type` or `wait text` argument) as characters: valid UTF-8 sequences
// give their code points; any other byte b (a raw \xHH byte of the DOS character set) gives
// kRawByte + b, so the caller can take it as that byte unchanged.
constexpr char32_t kRawByte = 0xDC00;
std::vector<char32_t> decode_text(std::string_view text);

// A JSON value whose object fields keep the order they were added in.
using Json = nlohmann::ordered_json;

// `text` as valid UTF-8: valid sequences pass through, each byte of an invalid one becomes
// U+FFFD. Every string put into a reply goes through it.
std::string valid_utf8(std::string_view text);

// `value` as one line of compact JSON, without the line feed. Quote, backslash and control
// characters in strings are escaped, and U+2028 and U+2029 too, for JavaScript readers.
std::string json_text(const Json& value);

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

// A request whose words name a known request with arguments of the right shape. Ranges that
// depend on the machine (columns, rows, the mode) are the caller's to check.
struct Request {
    enum Kind {
        Screen,
        Cell,       // x = column, y = row
        Pixel,      // x, y
        Dac,        // n
        Screendump, // text = path
        Screenshot, // text = path
        Key,        // names
        Type,       // text
        Mouse,      // x, y
        Button,     // n = 0 left, 1 right, 2 middle; down
        WaitText,   // text, timeout_ms
        WaitMode,   // n = mode, timeout_ms
        WaitPixel,  // x, y, n = palette index, timeout_ms
        WaitExit,   // timeout_ms
        Events,
    } kind = Screen;
    uint32_t x = 0, y = 0, n = 0;
    bool down = false;
    std::string text;
    std::vector<std::string> names;
    uint32_t timeout_ms = 5000;
};

constexpr uint32_t kDefaultWaitMs = 5000;

// Checks the words of one request. On failure returns false with a message that says what
// was expected.
bool parse_request(const std::vector<std::string>& words, Request& out, std::string& error);

// Builds {"ok":true,...}: fields are added in order; line() gives the object as one line with
// its line feed.
class Reply {
public:
    Reply();
    Reply& num(std::string_view key, int64_t v);
    Reply& str(std::string_view key, std::string_view text);
    Reply& nums(std::string_view key, std::initializer_list<int64_t> v);
    Reply& strs(std::string_view key, const std::vector<std::string>& v);
    // A value built by the caller (an array of objects); its strings must be valid UTF-8.
    Reply& add(std::string_view key, Json value);
    std::string line() const;

private:
    Json j_;
};

// {"ok":false,"error":"<message>"} and the line feed.
std::string error_line(std::string_view message);

} // namespace vpc::monitor
