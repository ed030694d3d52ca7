// The monitor's wire format: word splitting, numbers, request shapes and JSON replies.
#include "platform/frontends/monitor_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vpc::monitor {
namespace {

// Table-driven GoogleTest cases feed literal request lines, byte strings and argument words to the
// monitor protocol functions and compare the results byte for byte. Each parameterised suite pairs
// a plain case struct with an empty fixture, one test body and a value table, so a new case is
// normally just a new row. Request tests take the path a line takes in use: split_words cuts it
// into words, then parse_request turns those words into a Request or an error text. The reply
// tests run the other way, from values to one line of JSON.
struct SplitCase {
    std::string line;
    std::vector<std::string> words;
};

// The fixture holds no state; it only ties the case type to the suite name. No name generator is
// passed, so GoogleTest names the cases by table index, and inserting a row in the middle
// renumbers the later ones.
class SplitWords : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWords, GivesTheWords) {
    const auto& c = GetParam();
    std::vector<std::string> words;
    std::string error;
    // ASSERT rather than EXPECT, since comparing words after a failed split would only add noise;
    // the error text is printed instead.
    ASSERT_TRUE(split_words(c.line, words, error)) << c.line << ": " << error;
    EXPECT_EQ(words, c.words) << c.line;
}

// Covers blanks (an empty line gives no words, while "" in quotes gives one empty word), a
// trailing carriage return that is dropped, and escapes that count only inside quotes. The \x row
// decodes to 41 7A FF 00 and a dot; its expected string needs the explicit length 5, because
// construction from a bare literal would stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Monitor, SplitWords,
    ::testing::Values(
        SplitCase{"", {}}, SplitCase{"  \t ", {}}, SplitCase{"screen", {"screen"}},
        SplitCase{"  cell\t3   4 ", {"cell", "3", "4"}}, SplitCase{"screen\r", {"screen"}},
        SplitCase{"type \"hello world\"", {"type", "hello world"}},
        SplitCase{"type \"\"", {"type", ""}}, SplitCase{R"(type "a\"b\\c")", {"type", "a\"b\\c"}},
        SplitCase{R"(type "\n\r\t")", {"type", "\n\r\t"}},
        SplitCase{R"(type "\x41\x7a\xFF\x00.")", {"type", std::string("Az\xFF\0.", 5)}},
        // Bare words keep backslashes as they stand.
        SplitCase{R"(type C:\DOS\n)", {"type", R"(C:\DOS\n)"}}, SplitCase{"key \\", {"key", "\\"}},
        SplitCase{"\"a\"\t\"b\"", {"a", "b"}},
        SplitCase{"type \"caf\xC3\xA9 \xE2\x98\xBA\"", {"type", "caf\xC3\xA9 \xE2\x98\xBA"}}));

// Holds only a part of the expected message, so a row can pin the column where it matters and
// leave it out elsewhere.
struct MalformedCase {
    std::string line;
    std::string error_part;
};

class SplitMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(SplitMalformed, SaysWhatIsWrong) {
    const auto& c = GetParam();
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(split_words(c.line, words, error)) << c.line;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.line << ": " << error;
}

// Columns count from 1. In the first row the opening quote is the sixth character, and an unclosed
// quote is reported there, not at the end of the line. An escaped quote does not close the word.
// In the last row the line ends right after \x, and the missing digits are reported rather than
// the missing quote.
INSTANTIATE_TEST_SUITE_P(
    Monitor, SplitMalformed,
    ::testing::Values(MalformedCase{"type \"abc", "missing closing quote (column 6)"},
                      MalformedCase{"type \"abc\\\"", "missing closing quote"},
                      MalformedCase{"type \"abc\\", "missing closing quote"},
                      MalformedCase{"type \"a\"b", "closing quote must end the word"},
                      MalformedCase{"type ab\"c\"",
                                    "quote inside a word: quote the whole word (column 8)"},
                      MalformedCase{R"(type "\q")", "unknown escape \\q"},
                      MalformedCase{R"(type "\x4")", "\\x needs two hex digits"},
                      MalformedCase{R"(type "\xG1")", "\\x needs two hex digits"},
                      MalformedCase{R"(type "\x)", "\\x needs two hex digits"}));

struct NumberCase {
    std::string word;
    // When false, value is ignored; the test does not look at the output of a failed parse.
    bool ok;
    uint32_t value;
};

class ParseNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumber, ReadsDecimalAndHex) {
    const auto& c = GetParam();
    // Starts at a value no row expects, so a parse that returns true without storing its result
    // fails.
    uint32_t v = 12345;
    EXPECT_EQ(parse_number(c.word, v), c.ok) << c.word;
    if (c.ok) {
        EXPECT_EQ(v, c.value) << c.word;
    }
}

// Hex needs either an 0x prefix or an h suffix, in either case, but not both: 13h is 19, 1a has no
// marker and 0x13h has two. 4294967295 is the largest uint32_t; one more must be refused, not
// wrapped to 0. The whole word has to be a number, so a trailing blank or a sign fails.
INSTANTIATE_TEST_SUITE_P(
    Monitor, ParseNumber,
    ::testing::Values(NumberCase{"0", true, 0}, NumberCase{"19", true, 19},
                      NumberCase{"13h", true, 0x13}, NumberCase{"13H", true, 0x13},
                      NumberCase{"0x13", true, 0x13}, NumberCase{"0XfF", true, 255},
                      NumberCase{"FFh", true, 255}, NumberCase{"4294967295", true, 4294967295u},
                      NumberCase{"4294967296", false, 0}, NumberCase{"", false, 0},
                      NumberCase{"h", false, 0}, NumberCase{"0x", false, 0},
                      NumberCase{"1a", false, 0}, NumberCase{"-1", false, 0},
                      NumberCase{"0x13h", false, 0}, NumberCase{"12 ", false, 0}));

struct JsonCase {
    std::string text;
    std::string json;
};

class JsonString : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonString, EscapesToValidJson) {
    const auto& c = GetParam();
    EXPECT_EQ(json_string(c.text), c.json);
}

// Control bytes below 0x20 are escaped, while 0x7F and the slash pass unchanged. U+2028 and U+2029
// are escaped although they are valid UTF-8. F4 90 80 80 would encode a value above U+10FFFF, so
// it gives four replacement characters, one for each byte.
INSTANTIATE_TEST_SUITE_P(
    Monitor, JsonString,
    ::testing::Values(
        JsonCase{"", "\"\""}, JsonCase{"plain text", "\"plain text\""},
        JsonCase{"a\"b\\c/", R"("a\"b\\c/")"}, JsonCase{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        JsonCase{std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        // Valid UTF-8 passes through: two, three and four byte forms.
        JsonCase{"\xC3\xA9\xE2\x98\xBA\xE2\x96\x91\xF0\x9F\x98\x80",
                 "\"\xC3\xA9\xE2\x98\xBA\xE2\x96\x91\xF0\x9F\x98\x80\""},
        JsonCase{"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        // Every byte of an invalid sequence becomes U+FFFD.
        JsonCase{"a\xFFz", "\"a\xEF\xBF\xBDz\""}, JsonCase{"\x80", "\"\xEF\xBF\xBD\""},
        JsonCase{"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                 // overlong '/'
        JsonCase{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // surrogate
        JsonCase{"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        JsonCase{"\xE2\x98", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""})); // cut short

// Unlike json_string, decode_text keeps a bad byte recoverable as kRawByte plus its value. The
// lone continuation byte 82 and the lead byte E2 with nothing valid after it each become one
// element, and decoding resumes at the next byte, so the final z survives.
TEST(MonitorText, DecodesUtf8AndKeepsRawBytes) {
    const std::vector<char32_t> want = {U'A',          U'\u00e9',       U'\u263a', kRawByte + 0x82,
                                        U'\U0001F600', kRawByte + 0xE2, U'z'};
    EXPECT_EQ(decode_text("A\xC3\xA9\xE2\x98\xBA\x82\xF0\x9F\x98\x80\xE2z"), want);
}

struct RequestCase {
    std::string line;
    Request::Kind kind;
    // The numeric arguments share three slots: x and y take coordinates, with column before row
    // for cell, and n takes the DAC index, button number, video mode or pixel colour. Slots a
    // request does not use are expected to be 0.
    uint32_t x, y, n;
    std::string text;
    // Expected to be 5000 whenever the line gives no time, even for requests that do not wait.
    uint32_t timeout_ms;
};

class ParseRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ParseRequest, ReadsTheArguments) {
    const auto& c = GetParam();
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(split_words(c.line, words, error)) << c.line;
    // Default-constructed for each case, so the checks below also cover what unused fields hold.
    // The names and down fields are not compared here; the two MonitorRequest tests cover them.
    Request r;
    ASSERT_TRUE(parse_request(words, r, error)) << c.line << ": " << error;
    EXPECT_EQ(r.kind, c.kind) << c.line;
    EXPECT_EQ(r.x, c.x) << c.line;
    EXPECT_EQ(r.y, c.y) << c.line;
    EXPECT_EQ(r.n, c.n) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
    EXPECT_EQ(r.timeout_ms, c.timeout_ms) << c.line;
}

// Numbers may mix notations within one request: pixel 319 0xC7 gives y = 199, and 0Eh gives colour
// 14. An explicit time of 0 is kept as 0 and not replaced by the default, as wait exit 0 shows.
INSTANTIATE_TEST_SUITE_P(
    Monitor, ParseRequest,
    ::testing::Values(RequestCase{"screen", Request::Screen, 0, 0, 0, "", 5000},
                      RequestCase{"cell 79 24", Request::Cell, 79, 24, 0, "", 5000},
                      RequestCase{"pixel 319 0xC7", Request::Pixel, 319, 199, 0, "", 5000},
                      RequestCase{"dac 0FFh", Request::Dac, 0, 0, 255, "", 5000},
                      RequestCase{"screendump \"/tmp/a b.png\"", Request::Screendump, 0, 0, 0,
                                  "/tmp/a b.png", 5000},
                      RequestCase{"type \"a b\"", Request::Type, 0, 0, 0, "a b", 5000},
                      RequestCase{"mouse 639 399", Request::Mouse, 639, 399, 0, "", 5000},
                      RequestCase{"button middle down", Request::Button, 0, 0, 2, "", 5000},
                      RequestCase{"wait text Ready", Request::WaitText, 0, 0, 0, "Ready", 5000},
                      RequestCase{"wait text \"Press a key\" 250", Request::WaitText, 0, 0, 0,
                                  "Press a key", 250},
                      RequestCase{"wait mode 13h", Request::WaitMode, 0, 0, 0x13, "", 5000},
                      RequestCase{"wait mode 3 100", Request::WaitMode, 0, 0, 3, "", 100},
                      RequestCase{"wait pixel 319 199 205", Request::WaitPixel, 319, 199, 205, "",
                                  5000},
                      RequestCase{"wait pixel 0 0 0Eh 300", Request::WaitPixel, 0, 0, 14, "", 300},
                      RequestCase{"wait exit", Request::WaitExit, 0, 0, 0, "", 5000},
                      RequestCase{"wait exit 0", Request::WaitExit, 0, 0, 0, "", 0},
                      RequestCase{"events", Request::Events, 0, 0, 0, "", 5000}));

TEST(MonitorRequest, KeyTakesEveryName) {
    std::vector<std::string> words;
    std::string error;
    // After C++ unescaping the last word is a quoted, escaped quote, which must arrive as the
    // single character ".
    ASSERT_TRUE(split_words("key C-x Enter \"\\\"\"", words, error));
    Request r;
    ASSERT_TRUE(parse_request(words, r, error)) << error;
    EXPECT_EQ(r.kind, Request::Key);
    // The request word itself is not part of names.
    EXPECT_EQ(r.names, (std::vector<std::string>{"C-x", "Enter", "\""}));
}

// Both parses fill the same Request, so the second must overwrite n and down instead of relying on
// fresh defaults. Left is 0 and right is 1; the table above has middle as 2.
TEST(MonitorRequest, ButtonReadsDirection) {
    Request r;
    std::string error;
    ASSERT_TRUE(parse_request({"button", "right", "up"}, r, error)) << error;
    EXPECT_EQ(r.n, 1u);
    EXPECT_FALSE(r.down);
    ASSERT_TRUE(parse_request({"button", "left", "down"}, r, error)) << error;
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(r.down);
}

// One usage text serves every malformed wait, whichever form was meant. It is a std::string
// because the rows join it to a literal with +, which two literals do not allow.
const std::string kWaitUsage =
    "wait text STR [MS] | wait mode N [MS] | wait pixel X Y COLOR [MS] | wait exit [MS]";

struct BadRequestCase {
    std::string line;
    std::string error;
};

class BadRequest : public ::testing::TestWithParam<BadRequestCase> {};

TEST_P(BadRequest, SaysWhatIsExpected) {
    const auto& c = GetParam();
    std::vector<std::string> words;
    std::string error;
    // These lines must split cleanly, so that the error compared below comes from parse_request.
    ASSERT_TRUE(split_words(c.line, words, error)) << c.line;
    Request r;
    EXPECT_FALSE(parse_request(words, r, error)) << c.line;
    // The full text is compared, so rewording a message or adding a request name to the list means
    // updating the rows.
    EXPECT_EQ(error, c.error) << c.line;
}

// A wrong word count gives only the usage, while a bad number is named first, as in "COL is not a
// number: x". The optional MS makes five arguments the first excess for wait pixel: in 1 2 3 4 5,
// the 4 would be the time. An empty STR gets its own message, whereas an empty PATH gets the plain
// usage.
INSTANTIATE_TEST_SUITE_P(
    Monitor, BadRequest,
    ::testing::Values(
        BadRequestCase{"", "empty request"},
        BadRequestCase{"scren", "unknown request \"scren\"; expected one of: screen cell pixel "
                                "dac screendump screenshot key type mouse button wait events"},
        BadRequestCase{"screen 1", "expected: screen"},
        BadRequestCase{"cell 1", "expected: cell COL ROW"},
        BadRequestCase{"cell x 1", "COL is not a number: x; expected: cell COL ROW"},
        BadRequestCase{"pixel 1 y", "Y is not a number: y; expected: pixel X Y"},
        BadRequestCase{"dac", "expected: dac N"},
        BadRequestCase{"screendump \"\"", "expected: screendump PATH"},
        BadRequestCase{"key", "expected: key NAME..."},
        BadRequestCase{"type a b", "expected: type TEXT (one word: quote text with blanks)"},
        BadRequestCase{"mouse 1 2 3", "expected: mouse X Y"},
        BadRequestCase{"button left sideways", "expected: button left|right|middle down|up"},
        BadRequestCase{"button wheel down", "expected: button left|right|middle down|up"},
        BadRequestCase{"wait", "expected: " + kWaitUsage},
        BadRequestCase{"wait text", "expected: " + kWaitUsage},
        BadRequestCase{"wait text \"\"", "wait text: STR is empty; expected: " + kWaitUsage},
        BadRequestCase{"wait text a 10 20", "expected: " + kWaitUsage},
        BadRequestCase{"wait mode x", "N is not a number: x; expected: " + kWaitUsage},
        BadRequestCase{"wait pixel 1 2", "expected: " + kWaitUsage},
        BadRequestCase{"wait pixel 1 2 red", "COLOR is not a number: red; expected: " + kWaitUsage},
        BadRequestCase{"wait pixel 1 2 3 4 5", "expected: " + kWaitUsage},
        BadRequestCase{"wait exit soon", "MS is not a number: soon; expected: " + kWaitUsage},
        BadRequestCase{"wait tea 1", "expected: " + kWaitUsage}));

TEST(MonitorReply, BuildsOneLineOfJson) {
    // Fields appear in call order after the leading ok, and line() adds the closing newline.
    const std::string line = Reply()
                                 .num("mode", 3)
                                 .nums("cursor", {4, 24})
                                 .strs("lines", {"C:\\>", "a\"b"})
                                 .str("text", "\xE2\x98\xBA")
                                 .add("events", Json::array())
                                 .line();
    EXPECT_EQ(line, "{\"ok\":true,\"mode\":3,\"cursor\":[4,24],\"lines\":[\"C:\\\\>\","
                    "\"a\\\"b\"],\"text\":\"\xE2\x98\xBA\",\"events\":[]}\n");
    EXPECT_EQ(Reply().line(), "{\"ok\":true}\n");
    // A newline inside the message is escaped, so the only raw one ends the line and a reader can
    // split replies on it.
    EXPECT_EQ(error_line("bad \"x\"\n"), "{\"ok\":false,\"error\":\"bad \\\"x\\\"\\n\"}\n");
}

} // namespace
} // namespace vpc::monitor
