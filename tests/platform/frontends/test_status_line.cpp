// The machine's status line as the displays put it together from the lines' state: the first
// line with something to say, the ways out kept when it is cut short, and nothing of a host's
// words that a terminal would take as a control sequence.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/frontends/status_line.h"

namespace {

struct Lines final : vpc::LineStatusView {
    std::array<vpc::LineStatus, 4> s{};
    vpc::LineStatus status(int port) const override { return s[static_cast<size_t>(port)]; }
};

vpc::LineStatus state(vpc::LineStatus::State st, const std::string& message = "") {
    vpc::LineStatus s;
    s.state = st;
    s.message = message;
    return s;
}

TEST(StatusLine, TellsTheFirstLineWithSomethingToSay) {
    using S = vpc::LineStatus;
    struct Case {
        std::array<S, 4> lines;
        size_t width;
        std::string want;
    } cases[] = {
        {{}, 80, ""},
        {{state(S::Talking)}, 80, ""},
        {{state(S::Waiting, "waiting for the host...")},
         80,
         "COM1: waiting for the host... - Esc leaves"},
        {{state(S::Talking), state(S::Absent), state(S::Ended, "carrier lost")},
         80,
         "COM3: carrier lost - Esc leaves"},
        // Cut short, the ways out still show.
        {{state(S::Ended, "host exited with status 2: cannot find /a/very/long/folder/name")},
         40,
         "COM1: host exited with s... - Esc leaves"},
        // A host's words with an escape sequence and a bell in them.
        {{state(S::Ended, "host exited with status 1: \x1b]2;owned\x07")},
         80,
         "COM1: host exited with status 1: ?]2;owned? - Esc leaves"},
    };
    for (const Case& c : cases) {
        Lines l;
        l.s = c.lines;
        const std::string got = vpc::status_line(l, "Esc leaves", c.width);
        EXPECT_EQ(got, c.want);
        EXPECT_LE(got.size(), c.width) << got;
    }
}

TEST(StatusLine, TheTerminalsTitleIsGivenBackOnceThereIsNothingToSay) {
    std::string out, shown;
    vpc::append_status_title(out, "COM1: carrier lost", shown);
    EXPECT_EQ(out, "\x1b[22;2t\x1b]2;COM1: carrier lost\x1b\\");
    out.clear();
    vpc::append_status_title(out, "COM1: carrier lost", shown);
    EXPECT_EQ(out, "") << "an unchanged title is not sent again";
    vpc::append_status_title(out, "", shown);
    EXPECT_EQ(out, "\x1b[23;2t");
    EXPECT_EQ(shown, "");
}

} // namespace
