// The picture host against the real terminal, end to end: vistrel starts vistrel-host on its
// COM1 line (exec:), the test works the terminal through the monitor as a person would, and
// looks at the screen, the wire and the host's own log.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "host_process.h"
#include "support/image_files.h"
#include "support/record_reader.h"
#include "terminal_helpers.h"

using e2e::demo_records;
using e2e::HostProcess;
using e2e::kLeft;
using e2e::kTop;
using e2e::MonitorClient;
using e2e::next_picture;
using e2e::ok;
using e2e::run_program;
using e2e::screen_pixel;
using e2e::TerminalRun;
using e2e::wait_in_file;
using e2e::wire_bytes;
using testing_support::make_image;
using testing_support::read_record;
using testing_support::ReadRecord;
using testing_support::Rgb;
using testing_support::write_image;

namespace {

std::string host_line(const std::vector<std::string>& args) {
    std::string line = std::string("exec:") + e2e::host_binary();
    for (const std::string& a : args)
        line += " " + a;
    return line;
}

// Whether the screen shows the record's pixel (x, y) of the picture, index and colour.
::testing::AssertionResult shows(MonitorClient& m, const ReadRecord& r, int x, int y) {
    const e2e::Pixel p = screen_pixel(m, kLeft + x, kTop + y);
    const uint8_t want = r.pixels[static_cast<size_t>(y) * 100 + x];
    const std::array<int, 3> dac = r.dac_at(x, y);
    if (p.index == want && p.dac == dac) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel " << x << "," << y << ": index " << p.index << " dac " << p.dac[0] << ","
           << p.dac[1] << "," << p.dac[2] << "; the record has " << int(want) << " " << dac[0]
           << "," << dac[1] << "," << dac[2];
}

// A folder of image files served in order: three pictures shown one after another, a file
// that is no image passed over with a message, then the menu again and the end of the link.
TEST(HostWithTerminal, FolderShownInOrder) {
    e2e::Folder pics;
    const Rgb colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ASSERT_TRUE(write_image(pics.path() + "/1-red.png",
                            make_image(80, 60, [&](int, int) { return colours[0]; })));
    pics.write("2-notes.png", "not a picture\n");
    ASSERT_TRUE(write_image(pics.path() + "/3-green.bmp",
                            make_image(80, 60, [&](int, int) { return colours[1]; })));
    ASSERT_TRUE(write_image(pics.path() + "/4-blue.tga",
                            make_image(80, 60, [&](int, int) { return colours[2]; })));
    TerminalRun t(host_line({pics.path()}));
    std::vector<std::array<int, 3>> seen;
    std::string menu, after, list, marked;
    bool back_to_text = false;
    t.opt.during = [&](pid_t) {
        MonitorClient m(t.mon);
        menu = m.request("wait text \"V view the pictures, L list, Q quit\" 20000");
        m.request("type l");
        list = m.request("wait text \"4 4-blue.tga\" 10000");
        m.request("events");
        m.request("type v");
        if (!ok(m.request("wait text DONE 20000"))) return;
        for (;;) {
            seen.push_back(screen_pixel(m, kLeft + 50, kTop + 30).dac);
            m.request("events");
            m.request("key Space");
            if (!next_picture(m)) break;
            if (seen.size() > 5) return;
        }
        back_to_text = ok(m.request("wait mode 3 10000"));
        after = m.request("wait text \"That was the last picture.\" 10000");
        m.request("type l");
        marked = m.request("wait text \"2 2-notes.png (cannot be shown)\" 10000");
        m.request("type q");
        m.request("wait exit 10000");
    };
    const auto r = run_program(VISTREL_BIN, t.opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(ok(menu)) << menu;
    EXPECT_TRUE(ok(list)) << list;
    EXPECT_TRUE(ok(marked)) << "once tried, the list marks the file that cannot be shown: "
                            << marked;
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i][0], colours[i].r >> 2) << "picture " << i + 1;
        EXPECT_EQ(seen[i][1], colours[i].g >> 2) << "picture " << i + 1;
        EXPECT_EQ(seen[i][2], colours[i].b >> 2) << "picture " << i + 1;
    }
    EXPECT_TRUE(back_to_text);
    EXPECT_TRUE(ok(after)) << after;
    const std::string log = wait_in_file(t.pc_log, "the link has ended: 3 pictures shown");
    EXPECT_NE(log.find("2-notes.png: not an image the host can read"), std::string::npos) << log;
}

// The talkback menu answers typed keys: L lists, an unknown key gets a hint, Q ends the link
// (0FFh) and the terminal ends with code 0; Esc, which the terminal sends as it leaves, ends
// the host's session as well.
TEST(HostWithTerminal, TalkbackMenuAnswersKeys) {
    struct Case {
        const char* name;
        const char* keys; // monitor words, typed in turn
        const char* screen_has;
        const char* host_says;
    };
    const Case cases[] = {
        {"list", "type l", "3 fractal", nullptr},
        {"unknown_key", "type x", "Type V, L or Q.", nullptr},
        {"quit", "type q", nullptr, "Q at the terminal: the host ends the link"},
        {"esc", "key Esc", nullptr, "Esc at the terminal: it ends the link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun t(host_line({"--demo"}));
        std::string shown;
        t.opt.during = [&](pid_t) {
            MonitorClient m(t.mon);
            m.request("wait text \"Q quit\" 20000");
            m.request(c.keys);
            if (c.screen_has) {
                shown = m.request(std::string("wait text \"") + c.screen_has + "\" 10000");
                m.request("type q");
            }
            m.request("wait exit 10000");
        };
        const auto r = run_program(VISTREL_BIN, t.opt);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "") << "the link ended in order";
        if (c.screen_has) {
            EXPECT_TRUE(ok(shown)) << shown;
        }
        const std::string log = wait_in_file(t.pc_log, "the link has ended");
        EXPECT_NE(log, "") << "the host's session ended in order";
        if (c.host_says) {
            EXPECT_NE(log.find(c.host_says), std::string::npos) << log;
        }
    }
}

// Each fault of the host against the terminal, on the first picture (or the first handshake):
// what the terminal shows, sends and how it ends.
TEST(HostWithTerminal, FaultsAgainstTheTerminal) {
    const ReadRecord& first = demo_records().at(0);
    ASSERT_TRUE(first.ok);
    struct Case {
        const char* name;
        const char* fault;
        // Works the terminal once it runs; returns what the case checks, "" when all is well.
        // Null: the terminal is only let run.
        std::function<std::string(MonitorClient&, TerminalRun&)> during;
        int code;
        const char* out;
        const char* host_says;
    };
    auto to_picture = [](MonitorClient& m) {
        m.request("wait text \"Q quit\" 20000");
        m.request("type v");
    };
    // The rest of the pictures, one key each, then Q at the menu.
    auto end_link = [](MonitorClient& m) {
        for (int i = 0; i < 6; ++i) {
            m.request("events");
            m.request("key Space");
            if (!next_picture(m)) break;
        }
        m.request("wait text \"Q quit\" 10000");
        m.request("type q");
        m.request("wait exit 10000");
    };
    const Case cases[] = {
        {"bad_checksum", "bad-checksum:1",
         [&](MonitorClient& m, TerminalRun& t) -> std::string {
             to_picture(m);
             if (!ok(m.request("wait text DONE 20000"))) return "no picture after the resend";
             if (!shows(m, first, 50, 40)) return "not the first picture";
             const std::string tx = wire_bytes(t.wire_log, "tx");
             const size_t resend = tx.find("KQZRESDKQZRESDKQZRESD");
             if (resend == std::string::npos) return "no KQZRESD: " + tx;
             end_link(m);
             return "";
         },
         0, "", "the terminal found a bad checksum; sending it again"},
        {"extra_k", "extra-k:1",
         [&](MonitorClient& m, TerminalRun& t) -> std::string {
             to_picture(m);
             if (!ok(m.request("wait text DONE 20000"))) return "no picture";
             if (!shows(m, first, 30, 20)) return "not the first picture";
             const std::string rx = wire_bytes(t.wire_log, "rx");
             if (rx.find("K" + std::string("KQZ\x01") + "001ENAKQZ") == std::string::npos)
                 return "no extra K on the wire";
             end_link(m);
             return "";
         },
         0, "", "an extra K before the handshake of picture 1"},
        {"extra_k_first_handshake", "extra-k:0",
         [&](MonitorClient& m, TerminalRun&) -> std::string {
             if (!ok(m.request("wait text \"Q quit\" 20000"))) return "no menu";
             m.request("type q");
             m.request("wait exit 10000");
             return "";
         },
         0, "", "an extra K before the first handshake"},
        // The terminal ends at once: there is nothing to work through the monitor.
        {"ff_first_handshake", "ff:0", nullptr, 2, "Handshaking attempt failed!\n",
         "0FFh in place of the first handshake"},
        {"ff_picture_handshake", "ff:1",
         [&](MonitorClient& m, TerminalRun& t) -> std::string {
             to_picture(m);
             if (!ok(m.request("wait text DONE 20000"))) return "no picture after 0FFh";
             if (!shows(m, first, 99, 82)) return "not the first picture";
             // The handshake that ended talkback, 0FFh alone, then the record.
             const std::string seq = std::string("001ENA\xFF") +
                                     static_cast<char>(first.size_field >> 8) +
                                     static_cast<char>(first.size_field & 0xFF);
             if (wire_bytes(t.wire_log, "rx").find(seq) == std::string::npos)
                 return "no 0FFh in place of the picture's handshake on the wire";
             end_link(m);
             return "";
         },
         0, "", "0FFh in place of the handshake of picture 1"},
        {"silent", "silent:1",
         [&](MonitorClient& m, TerminalRun& t) -> std::string {
             to_picture(m);
             if (!ok(m.request("wait text \"Getting image data...\" 20000")))
                 return "the pixels did not begin";
             m.request("key Esc");
             m.request("wait exit 10000");
             if (wire_bytes(t.wire_log, "tx").find("KQZABRT") == std::string::npos)
                 return "no KQZABRT";
             return "";
         },
         0, "", "the terminal gave up the link (Esc, KQZABRT)"},
        {"oversize", "oversize:1",
         [&](MonitorClient& m, TerminalRun& t) -> std::string {
             to_picture(m);
             if (!ok(m.request("wait text DONE 20000"))) return "the record did not stay in step";
             if (!shows(m, first, 10, 10)) return "not the first picture";
             // The size field announced 768 + 12,100 bytes (3244h), and the palette followed.
             const std::string head =
                 std::string("\x32\x44") +
                 std::string(first.palette.begin(), first.palette.begin() + 12);
             if (wire_bytes(t.wire_log, "rx").find(head) == std::string::npos)
                 return "no oversized size field on the wire";
             // Row 120 of the window is past the terminal's buffer: never drawn.
             if (screen_pixel(m, kLeft + 10, kTop + 120).index != 7) return "row 120 was drawn";
             end_link(m);
             return "";
         },
         0, "", "a size field one row beyond the terminal's buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun t(host_line({"--demo", "--fault", c.fault}));
        std::string problem = c.during ? "did not run" : "";
        if (c.during) {
            t.opt.during = [&](pid_t pid) {
                MonitorClient m(t.mon);
                problem = c.during(m, t);
                if (!problem.empty()) kill(pid, SIGTERM); // the rest would only wait
            };
        }
        const auto r = run_program(VISTREL_BIN, t.opt);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out, c.out);
        const std::string log = wait_in_file(t.pc_log, c.host_says);
        EXPECT_NE(log, "") << c.host_says << " not in the log";
    }
}

// A picture on the screen with no key for longer than --idle-timeout: the host gives the
// session up and says so; the terminal, left waiting, still ends by Esc.
TEST(HostWithTerminal, IdleTerminalIsGivenUp) {
    TerminalRun t(host_line({"--demo", "--idle-timeout", "0.5"}));
    std::string log;
    t.opt.during = [&](pid_t) {
        MonitorClient m(t.mon);
        m.request("wait text \"Q quit\" 20000");
        m.request("type v");
        m.request("wait text DONE 20000");
        log = wait_in_file(t.pc_log, "the session is given up", 20000);
        m.request("key Space");
        m.request("key Esc");
        m.request("wait exit 10000");
    };
    const auto r = run_program(VISTREL_BIN, t.opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(log.find("nothing from the terminal for 0.50 s (--idle-timeout)"), std::string::npos)
        << log;
}

} // namespace

// Paced lines at the programmed rate, through every receiver the machine can be given: one
// that holds a single character (16450, 8250) must have its interrupt served before the next
// character arrives, however late the host thread wakes. Each picture is checked on the
// screen and the terminal never asks for a resend.
struct PacedCase {
    const char* uart;
    int baud;
    int pictures;
};

class PacedLine : public ::testing::TestWithParam<PacedCase> {};

TEST_P(PacedLine, EveryRecordArrivesWhole) {
    const PacedCase c = GetParam();
    TerminalRun t(host_line({"--demo", "--timeout", "20"}) + ",pace,uart=" + c.uart);
    t.dir.write("vistrel.cfg", "3F8\n4\n" + std::to_string(c.baud) + "\n0\n");
    int shown = 0;
    std::string failure;
    t.opt.during = [&](pid_t pid) {
        MonitorClient m(t.mon);
        // The run ends by a signal once the pictures have been looked at.
        struct End {
            pid_t pid;
            ~End() { kill(pid, SIGTERM); }
        } end{pid};
        if (!ok(m.request("wait text \"V view the pictures\" 20000", 25000))) {
            failure = "the first handshake was not answered";
            return;
        }
        m.request("events");
        m.request("type v");
        if (!ok(m.request("wait text DONE 60000", 65000))) {
            failure = "no first picture";
            return;
        }
        for (;;) {
            const ReadRecord& r = demo_records()[static_cast<size_t>(shown)];
            for (const auto& [x, y] : {std::pair{0, 0}, {50, 40}, {99, r.rows() - 1}})
                if (auto s = shows(m, r, x, y); !s) failure += s.message() + std::string("; ");
            ++shown;
            if (shown == c.pictures) break;
            m.request("events");
            m.request("key Space");
            if (!next_picture(m)) {
                failure = "no picture " + std::to_string(shown + 1);
                return;
            }
        }
    };
    const auto r = run_program(VISTREL_BIN, t.opt);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(failure, "");
    EXPECT_EQ(shown, c.pictures);
    EXPECT_EQ(wire_bytes(t.wire_log, "tx").find("KQZRESD"), std::string::npos)
        << "the terminal found a record spoiled on the way";
}

INSTANTIATE_TEST_SUITE_P(Receivers, PacedLine,
                         ::testing::Values(PacedCase{"16450", 19200, 2},
                                           PacedCase{"8250", 19200, 1}, PacedCase{"16450", 9600, 1},
                                           PacedCase{"8250", 9600, 1},
                                           PacedCase{"16550a", 19200, 3}),
                         [](const ::testing::TestParamInfo<PacedCase>& i) {
                             return std::string("U") + i.param.uart + "_" +
                                    std::to_string(i.param.baud);
                         });
