// The whole terminal against the picture host over every UART model, paced and at the
// nominal speed, on each kind of line (the terminal starting the host, connecting to it, or
// giving it a pseudo-terminal) at a slow and a fast rate: every picture arrives whole, is
// shown as the host made it, and is taken as good by both sides, with no resend on a clean
// line. Each case is its own run of both programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "host_process.h"
#include "picture_set.h"
#include "terminal_helpers.h"

using e2e::HostProcess;
using e2e::MonitorClient;
using e2e::ok;
using e2e::PictureFile;
using e2e::TerminalRun;

namespace {

struct MatrixCase {
    const char* uart; // the ,uart= model
    bool pace;
    const char* line; // exec, tcp or pty
    int baud;         // in vistrel.cfg
};

std::string case_name(const MatrixCase& c) {
    return std::string(c.uart) + (c.pace ? "_paced_" : "_nominal_") + c.line + "_" +
           std::to_string(c.baud);
}

std::ostream& operator<<(std::ostream& os, const MatrixCase& c) {
    return os << case_name(c);
}

// The pictures of a case, as rows of 100 pixels: small ones, and at the fast rate a record
// of the full 12,000 pixels, where a line that drops bytes shows it at once.
std::vector<int> picture_rows(const MatrixCase& c) {
    if (c.baud >= 19200) return {2, 10, 20, 120};
    return {2, 10, 20};
}

// How long a record may take on the line: twice its time at the configured rate when paced
// (ten bits a byte), and a margin for a machine busy with other cases.
int record_wait_ms(const MatrixCase& c, const PictureFile& p) {
    const size_t bytes = 2 + p.record.size_field + 4;
    return 10000 + (c.pace ? static_cast<int>(bytes * 10 * 2000 / c.baud) : 0);
}

// What the screen says on its status row, for a message when a picture did not come.
std::string status_row(MonitorClient& m) {
    const std::string s = m.request("screen");
    const size_t at = s.find("\"lines\":[");
    if (at == std::string::npos) return s;
    const size_t second = s.find("\",\"", at);
    if (second == std::string::npos) return s;
    const size_t end = s.find('"', second + 3);
    std::string row = s.substr(second + 3, end - second - 3);
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return "\"" + row + "\"";
}

// From the menu through every picture, each looked at whole, back to the menu, and Q; what
// went wrong, or "".
std::string view_all(MonitorClient& m, const MatrixCase& c, const std::vector<PictureFile>& pics,
                     const TerminalRun& t) {
    const std::string dump = t.dir.path() + "/shot.png";
    const int menu_ms = c.pace ? 20000 : 15000;
    if (!ok(m.request("wait text \"Q quit\" " + std::to_string(menu_ms), menu_ms + 5000)))
        return "no menu within " + std::to_string(menu_ms / 1000) +
               " s: the terminal did not answer the host's first handshake (it sent \"" +
               e2e::wire_bytes(t.wire_log, "tx") + "\")";
    m.request("type v");
    for (size_t i = 0; i < pics.size(); ++i) {
        const std::string which = "picture " + std::to_string(i + 1) + " (" + pics[i].name + ")";
        // After the first, the next picture's beeps are waited for, 30 s at most.
        const int wait_ms = i == 0 ? record_wait_ms(c, pics[i]) : 30000;
        const bool came =
            i == 0 ? ok(m.request("wait text DONE " + std::to_string(wait_ms), wait_ms + 5000))
                   : e2e::next_picture(m);
        if (!came)
            return which + ": not shown within " + std::to_string(wait_ms / 1000) +
                   " s; the terminal still shows " + status_row(m);
        const std::string wrong = e2e::screen_problem(m, pics[i].record, dump);
        if (!wrong.empty()) return which + ": " + wrong;
        m.request("events");
        m.request("key Space");
    }
    if (!ok(m.request("wait text \"That was the last picture.\" 15000")))
        return "no menu after the last picture: " + status_row(m);
    m.request("type q");
    m.request("wait exit 10000");
    return "";
}

class LineMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(LineMatrix, EveryPictureArrivesWholeAndIsTakenAsGood) {
    const MatrixCase& c = GetParam();
    const std::string line_kind = c.line;
    e2e::Folder work;
    const std::vector<PictureFile> pics = e2e::write_pictures(work, picture_rows(c));
    ASSERT_FALSE(pics.empty()) << "the pictures or their records could not be made";
    const std::string host_log = work.path() + "/host.log";
    std::vector<std::string> host_args{"--log", host_log};
    for (const PictureFile& p : pics)
        host_args.push_back(p.path);

    std::unique_ptr<HostProcess> host;
    std::string line;
    if (line_kind == "exec") {
        line = std::string("exec:") + e2e::host_binary();
        for (const std::string& a : host_args)
            line += " " + a;
    } else if (line_kind == "tcp") {
        std::vector<std::string> args = host_args;
        args.insert(args.end(), {"--line", "listen:0"});
        host = std::make_unique<HostProcess>(args);
        const uint16_t port = host->listening_port();
        ASSERT_NE(port, 0) << host->err();
        line = "tcp:127.0.0.1:" + std::to_string(port);
    } else {
        line = "pty";
    }
    TerminalRun t(line + ",uart=" + c.uart + (c.pace ? ",pace" : ""));
    t.dir.write("vistrel.cfg", "3F8\n4\n" + std::to_string(c.baud) + "\n0\n");
    t.opt.timeout_ms = 150000;
    std::string problem = "did not run";
    t.opt.during = [&](pid_t pid) {
        if (line_kind == "pty") {
            // The terminal holds its start until the host has opened the other side.
            const std::string pts = e2e::word_after(t.pc_log, "waiting for ");
            if (pts.rfind("/dev/", 0) != 0) {
                problem = "no pseudo-terminal in the log: " + e2e::file_text(t.pc_log);
                kill(pid, SIGTERM);
                return;
            }
            std::vector<std::string> args = host_args;
            args.insert(args.end(), {"--line", pts, "--baud", std::to_string(c.baud)});
            host = std::make_unique<HostProcess>(args);
        }
        MonitorClient m(t.mon);
        problem = view_all(m, c, pics, t);
        if (!problem.empty()) kill(pid, SIGTERM); // the terminal would only wait on
    };
    const e2e::RunResult r = e2e::run_program(VISTREL_BIN, t.opt);
    if (host && line_kind == "tcp") host->signal(SIGTERM); // it would serve the next caller
    if (host) host->wait_exit(15000);
    ASSERT_EQ(problem, "") << "host's log:\n" << e2e::file_text(host_log);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // The host's side: every record taken as good, in order, none asked for again.
    const std::string log = e2e::wait_in_file(host_log, "the link has ended");
    std::vector<std::string> names;
    for (const PictureFile& p : pics)
        names.push_back(p.name);
    EXPECT_EQ(e2e::host_shown(host_log), names) << log;
    EXPECT_NE(log.find("the link has ended: " + std::to_string(pics.size()) +
                       " pictures shown, 0 resends"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("received KQZRESD"), std::string::npos) << log;

    // The terminal's side, byte for byte: the first handshake answered, V, the talkback
    // handshake answered, each picture-ready handshake answered and each record judged good,
    // Q, and the talkback wait ended by the host's 0FFh answered.
    std::string want = "KQZCONTvKQZCONT";
    for (size_t i = 0; i < pics.size(); ++i)
        want += "KQZCONTKQZNEXTKQZNEXTKQZNEXT";
    want += "qKQZCONT";
    EXPECT_EQ(e2e::wire_bytes(t.wire_log, "tx"), want);
}

// Every UART model × paced or nominal × line × rate.
std::vector<MatrixCase> all_cases() {
    std::vector<MatrixCase> out;
    for (const char* uart : {"16550a", "16550", "16450", "8250"})
        for (const bool pace : {false, true})
            for (const char* line : {"exec", "tcp", "pty"})
                for (const int baud : {9600, 19200})
                    out.push_back({uart, pace, line, baud});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Lines, LineMatrix, ::testing::ValuesIn(all_cases()),
                         [](const auto& param_info) { return case_name(param_info.param); });

} // namespace
