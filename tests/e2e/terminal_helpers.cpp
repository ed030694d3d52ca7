/*
 * Prepares a terminal run and reads back what it leaves behind. The TerminalRun constructor starts
 * nothing; it fills in the options and the paths of the monitor socket and the two logs, which the
 * other helpers take as arguments. Files are polled by reading them whole, while the screen is
 * seen through monitor requests whose replies are searched as text.
 */
#include "terminal_helpers.h"

#include "host_process.h"
#include "support/host_clock.h"
#include "support/image_files.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace e2e {

using testing_support::ms_now;

namespace {

// A file that does not exist yet reads as empty, so the waits below may begin before the machine
// has created it.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int count_of(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TerminalRun::TerminalRun(const std::string& line) {
    dir.write("vistrel.cfg", "3F8\n4\n19200\n0\n");
    mon = dir.path() + "/mon.sock";
    pc_log = dir.path() + "/pc.log";
    wire_log = dir.path() + "/wire.log";
    opt.cwd = dir.path();
    opt.timeout_ms = 120000;
    opt.env.emplace_back("PC_COM1", line + ",log=" + wire_log);
    opt.env.emplace_back("PC_MONITOR", "unix:" + mon);
    opt.env.emplace_back("PC_LOG", pc_log);
}

std::string wait_in_file(const std::string& path, const std::string& text, int timeout_ms) {
    const long long until = ms_now() + timeout_ms;
    // The file is looked at before the clock, so even a timeout of 0 gets one look.
    for (;;) {
        const std::string s = slurp(path);
        if (s.find(text) != std::string::npos) return s;
        if (ms_now() >= until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string word_after(const std::string& path, const std::string& after, int timeout_ms) {
    const long long until = ms_now() + timeout_ms;
    for (;;) {
        const std::string s = slurp(path);
        const size_t at = s.find(after);
        if (at != std::string::npos) {
            const size_t from = at + after.size();
            const size_t end = s.find_first_of(" \n", from);
            // A word without a blank or line end after it may still be half written: after "port
            // ", "50" is not returned until the file reads, say, "5012\n".
            if (end != std::string::npos) return s.substr(from, end - from);
        }
        if (ms_now() >= until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool next_picture(MonitorClient& m) {
    // Nothing the monitor can wait for tells a new picture's "DONE" from the last one's, so
    // the machine's events are looked at until its two beeps or the mode set of text mode.
    int beeps = 0;
    const long long until = ms_now() + 30000;
    while (ms_now() < until) {
        const std::string ev = m.request("events");
        if (ev.find("\"type\":\"mode\",\"mode\":3") != std::string::npos) return false;
        // The count is summed over the replies, so one beep in each of two looks is enough.
        beeps += count_of(ev, "\"beep\"");
        if (beeps >= 2) return ok(m.request("wait text DONE 10000"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string wire_bytes(const std::string& wire_log, const char* direction) {
    std::istringstream in(slurp(wire_log));
    std::string line, out;
    const std::string tag = std::string(" ") + direction + " ";
    while (std::getline(in, line)) {
        const size_t at = line.find(tag);
        if (at == std::string::npos || line.find(" -- ") != std::string::npos) continue;
        // The hex bytes stand between the direction and the two blanks before the bar: " tx 48 69
        // |Hi|" gives "Hi". Without a bar the rest of the line is read.
        std::istringstream hex(line.substr(at + tag.size(), line.find("  |") - at - tag.size()));
        std::string byte;
        while (hex >> byte)
            out.push_back(static_cast<char>(std::strtol(byte.c_str(), nullptr, 16)));
    }
    return out;
}

Pixel screen_pixel(MonitorClient& m, int x, int y) {
    const std::string r = m.request("pixel " + std::to_string(x) + " " + std::to_string(y));
    Pixel p;
    const size_t i = r.find("\"index\":");
    const size_t d = r.find("\"dac\":[");
    if (i == std::string::npos || d == std::string::npos) return p;
    // 8 and 7 are the lengths of the two search strings, so parsing starts at the first digit. A
    // reply lacking either field leaves the whole Pixel at -1.
    p.index = std::atoi(r.c_str() + i + 8);
    std::sscanf(r.c_str() + d + 7, "%d,%d,%d", &p.dac[0], &p.dac[1], &p.dac[2]);
    return p;
}

// The host runs once, on the first call, and later calls share the result. Element 0 comes from
// demo-1.rec; callers check a record's `ok`, as the exit code is not looked at here.
const std::vector<testing_support::ReadRecord>& demo_records() {
    static const std::vector<testing_support::ReadRecord> records = [] {
        Folder dir;
        HostProcess host({"--demo", "--quiet", "--save-record", dir.path() + "/demo.rec"});
        host.wait_exit(60000);
        std::vector<testing_support::ReadRecord> out;
        for (int i = 1; i <= 4; ++i)
            out.push_back(testing_support::read_record(
                testing_support::file_bytes(dir.path() + "/demo-" + std::to_string(i) + ".rec")));
        return out;
    }();
    return records;
}

} // namespace e2e
