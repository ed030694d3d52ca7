// The terminal's speed as a user meets it: the whole `vistrel` program, headless, with a host
// on its exec: line, measured from outside by what the kernel says it cost and by when bytes
// and text appear. Every figure is the median of separate runs (3 unless --runs says); all of
// them are printed in one table with their goals.
//
//   bench_vistrel [--runs N] [--only record|cycles|paced|talkback|driver|sanitizer]
//                 [--vistrel PATH]
//
// --vistrel measures another build of the terminal (the one of this tree by default), so that
// two builds can be compared in the same hour. BENCH_ASAN_VISTREL names the sanitizer build's
// program (default: build-asan of the tree).
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/vistrel_runs.h"

using namespace vbench;

namespace {

// The timer floor beside the paced record: how many wakes it measures, each as far apart as a
// gathered paced stream's.
constexpr int kFloorWakes = 100;
constexpr double kPacedGatherS = 0.016;
constexpr int kCycles = 20;            // records a back-to-back run sends
constexpr double kNominalGoalS = 3e-3; // CPU a nominal record may cost

// Where the programs are; fixed at build time.
struct Programs {
    std::string vistrel = VISTREL_BIN;
    std::string peer = PICTURE_PEER_BIN;
    std::string serial_bench = BENCH_SERIAL_BIN;
    std::string asan_vistrel = VISTREL_ASAN_BIN;
    std::string socat;
};

template <typename T, typename F> std::vector<double> each(const std::vector<T>& v, F f) {
    std::vector<double> out;
    for (const T& x : v)
        out.push_back(f(x));
    return out;
}

// Runs that failed and were made again, shown under the table: a stall or a lost byte is a
// finding, and one of them should not cost a whole row its figure either.
std::vector<std::string> g_failed_runs;

// Runs `one` until it has succeeded n times, with one failed run allowed among them: every
// result, or none when a second run fails. `error` is the last failure, if any.
template <typename T>
std::vector<T> repeat(const std::string& what, int n,
                      const std::function<std::optional<T>(std::string&)>& one,
                      std::string& error) {
    std::vector<T> out;
    int failures = 0;
    while (static_cast<int>(out.size()) < n) {
        std::string e;
        if (auto r = one(e)) {
            out.push_back(*r);
            continue;
        }
        error = e;
        g_failed_runs.push_back(what + ", run " + std::to_string(out.size() + failures + 1) + ": " +
                                e);
        if (++failures > 1) return {};
    }
    return out;
}

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// A duration with a unit that suits it.
std::string duration(double s) {
    if (s < 1e-3) return fmt("%.0f µs", s * 1e6);
    if (s < 1) return fmt(s < 0.1 ? "%.2f ms" : "%.1f ms", s * 1e3);
    return fmt("%.3f s", s);
}

std::string count(double v) {
    return v < 0 ? "?" : fmt("%.0f", v);
}

std::string wake_count(double v) {
    return count(v) + (v == 1 ? " wake" : " wakes");
}

std::string listed(const std::vector<double>& v, const std::function<std::string(double)>& f) {
    std::string out;
    for (const double x : v)
        out += (out.empty() ? "" : " / ") + f(x);
    return out;
}

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t colon = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, colon - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = colon + 1;
    }
    return "";
}

// ---- the table ------------------------------------------------------------------------------

struct Row {
    std::string figure, measured, runs, peer, goal, met;
};

std::string met(bool ok) {
    return ok ? "met" : "not met";
}

Row failed_row(const std::string& figure, const std::string& goal, const std::string& error) {
    return {figure, "failed: " + error, "", "", goal, "not measured"};
}

size_t display_width(const std::string& s) {
    size_t n = 0;
    for (const unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void print_table(const std::vector<Row>& rows) {
    std::vector<std::vector<std::string>> cells = {
        {"Figure (median of runs)", "Measured", "Runs", "Peer in the same run", "Goal", "Met"}};
    for (const Row& r : rows)
        cells.push_back({r.figure, r.measured, r.runs, r.peer, r.goal, r.met});
    std::vector<size_t> width(cells[0].size(), 0);
    for (const auto& line : cells)
        for (size_t i = 0; i < line.size(); ++i)
            width[i] = std::max(width[i], display_width(line[i]));
    const auto print_line = [&](const std::vector<std::string>& line) {
        std::string out = "|";
        for (size_t i = 0; i < line.size(); ++i)
            out += " " + line[i] + std::string(width[i] - display_width(line[i]), ' ') + " |";
        std::puts(out.c_str());
    };
    print_line(cells[0]);
    std::string rule = "|";
    for (const size_t w : width)
        rule += std::string(w + 2, '-') + "|";
    std::puts(rule.c_str());
    for (size_t i = 1; i < cells.size(); ++i)
        print_line(cells[i]);
}

// ---- the figures ----------------------------------------------------------------------------

// The relay beside a record figure.
std::string relay_figure(const Programs& p, int runs, bool slow) {
    if (p.socat.empty()) return "no socat on PATH (make deps)";
    std::string e;
    const auto costs = repeat<Cost>(
        "relay", runs, [&](std::string& err) { return relay_run(p.socat, slow, err); }, e);
    if (costs.empty()) return "relay failed: " + e;
    const double cpu = median(each(costs, [](const Cost& c) { return c.cpu_s; }));
    const double n = median(each(costs, [](const Cost& c) { return c.wakes; }));
    return "relay (socat pty→pty" + std::string(slow ? ", ptys at 19200" : "") +
           "): " + duration(cpu) + ", " + wake_count(n);
}

// What the machine's wakes cost alone, beside a figure made mostly of them.
std::string timer_floor_figure(int runs, double wakes, double gap_s) {
    std::string e;
    const auto costs = repeat<Cost>(
        "timer wake floor", runs,
        [&](std::string& err) { return timer_wake_floor(kFloorWakes, gap_s, err); }, e);
    if (costs.empty()) return "floor failed: " + e;
    const double per = median(each(costs, [](const Cost& c) { return c.cpu_s; }));
    return "the same " + wake_count(wakes) + " (" + fmt("%.0f", gap_s * 1e3) +
           " ms timers) in a process that does nothing else: " + duration(per * wakes) + " (" +
           duration(per) + " each)";
}

// What a record figure's runs measured, as its row shows it.
struct RecordSummary {
    std::vector<double> cpu;
    std::string cost; // CPU, wakes and system calls, the median of each
    double wakes = 0;
    double wall_s = 0;
};

RecordSummary summarise(const std::vector<RecordRun>& rec) {
    RecordSummary s;
    s.cpu = each(rec, [](const RecordRun& r) { return r.cost.cpu_s; });
    s.wakes = median(each(rec, [](const RecordRun& r) { return r.cost.wakes; }));
    const double calls = median(each(rec, [](const RecordRun& r) { return r.cost.syscalls; }));
    s.cost =
        duration(median(s.cpu)) + " (" + wake_count(s.wakes) + ", " + count(calls) + " syscalls";
    s.wall_s = median(each(rec, [](const RecordRun& r) { return r.wall_s; }));
    return s;
}

Row record_row(const Programs& p, int runs, bool pace) {
    const std::string figure =
        pace ? "CPU per record paced at 19200" : "CPU per 12,774-byte record, nominal speed, exec:";
    const double goal_s = pace ? 40e-3 : kNominalGoalS;
    const std::string goal = pace ? "≤ 40 ms" : "≤ 3 ms";
    std::string e;
    const auto rec = repeat<RecordRun>(
        figure, runs, [&](std::string& err) { return record_run(p.vistrel, p.peer, pace, err); },
        e);
    if (rec.empty()) return failed_row(figure, goal, e);
    const RecordSummary s = summarise(rec);
    return {figure,
            s.cost + "; " + duration(s.wall_s) + " to the verdict)",
            listed(s.cpu, duration),
            relay_figure(p, runs, pace) +
                (pace ? "; " + timer_floor_figure(runs, s.wakes, kPacedGatherS) : ""),
            goal,
            met(median(s.cpu) <= goal_s)};
}

// Records back to back to one terminal, as from a host that sends every record again: each
// cycle from the record to the terminal's reply to the next handshake.
Row record_cycles_row(const Programs& p, int runs) {
    const std::string figure = "CPU per record cycle, back to back (record, verdict, reply, "
                               "handshake), nominal speed, exec:";
    const std::string goal = "≤ 3 ms";
    std::string e;
    const auto rec = repeat<RecordRun>(
        figure, runs,
        [&](std::string& err) { return record_cycles_run(p.vistrel, p.peer, kCycles, err); }, e);
    if (rec.empty()) return failed_row(figure, goal, e);
    const RecordSummary s = summarise(rec);
    return {figure,
            s.cost + "; " + duration(s.wall_s) + " a cycle, " + std::to_string(kCycles) +
                " cycles a run)",
            listed(s.cpu, duration),
            relay_figure(p, runs, false),
            goal,
            met(median(s.cpu) <= kNominalGoalS)};
}

void talkback_rows(const Programs& p, int runs, std::vector<Row>& rows) {
    const char* byte_figure = "CPU per isolated talkback byte (one each 0.5 s)";
    const char* idle_figure = "Wakes per second, nothing scheduled (talkback idle)";
    const char* key_figure = "A key (monitor key) to its byte on the wire, nominal line";
    const char* typed_key_figure = "A key typed in the terminal display to its byte on the wire";
    const char* screen_figure = "A host byte to its text on screen (monitor wait), nominal line";
    std::string e;
    const auto tb = repeat<TalkbackRun>(
        "talkback session", runs,
        [&](std::string& err) { return talkback_run(p.vistrel, p.peer, err); }, e);
    if (tb.empty()) {
        rows.push_back(failed_row(byte_figure, "≤ 100 µs", e));
        rows.push_back(failed_row(idle_figure, "0", e));
        rows.push_back(failed_row(key_figure, "≤ 300 µs", e));
        rows.push_back(failed_row(typed_key_figure, "≤ 300 µs", e));
        rows.push_back(failed_row(screen_figure, "≤ 400 µs", e));
        return;
    }
    const auto cpu = each(tb, [](const TalkbackRun& r) { return r.per_byte.cpu_s; });
    const double n = median(each(tb, [](const TalkbackRun& r) { return r.per_byte.wakes; }));
    const double calls = median(each(tb, [](const TalkbackRun& r) { return r.per_byte.syscalls; }));
    const auto floor = repeat<Cost>(
        "byte wake floor", runs, [&](std::string& err) { return byte_wake_floor(err); }, e);
    const std::string floor_text =
        floor.empty() ? "floor failed: " + e
                      : "a process that only wakes for each byte and reads it: " +
                            duration(median(each(floor, [](const Cost& c) { return c.cpu_s; })));
    rows.push_back(
        {byte_figure,
         duration(median(cpu)) + " (" + fmt("%.1f", n) + " wakes, " + count(calls) + " syscalls)",
         listed(cpu, duration), floor_text, "≤ 100 µs", met(median(cpu) <= 100e-6)});

    const auto idle = each(tb, [](const TalkbackRun& r) { return r.idle_wakes_per_s; });
    const double idle_cpu = median(each(tb, [](const TalkbackRun& r) { return r.idle_cpu_per_s; }));
    rows.push_back(
        {idle_figure, fmt("%.2f", median(idle)) + " (" + duration(idle_cpu) + " CPU a second)",
         listed(idle, [](double v) { return fmt("%.2f", v); }), "", "0", met(median(idle) == 0)});

    const auto key = each(tb, [](const TalkbackRun& r) { return r.key_to_wire_s; });
    const auto hops = repeat<double>(
        "two-hop floor", runs, [&](std::string& err) { return two_hop_floor(false, err); }, e);
    const std::string hops_text =
        hops.empty() ? "floor failed: " + e
                     : "the same way through two processes that only pass the byte on: " +
                           duration(median(hops));
    rows.push_back({key_figure, duration(median(key)), listed(key, duration), hops_text, "≤ 300 µs",
                    met(median(key) <= 300e-6)});
    const auto typed = repeat<double>(
        typed_key_figure, runs,
        [&](std::string& err) { return typed_key_run(p.vistrel, p.peer, err); }, e);
    const auto typed_hops = repeat<double>(
        "two-hop floor from a pty", runs,
        [&](std::string& err) { return two_hop_floor(true, err); }, e);
    if (typed.empty())
        rows.push_back(failed_row(typed_key_figure, "≤ 300 µs", e));
    else
        rows.push_back({typed_key_figure, duration(median(typed)), listed(typed, duration),
                        typed_hops.empty() ? "floor failed: " + e
                                           : "the same, the first of them reading a pty: " +
                                                 duration(median(typed_hops)),
                        "≤ 300 µs", met(median(typed) <= 300e-6)});

    const auto shown = each(tb, [](const TalkbackRun& r) { return r.byte_to_screen_s; });
    rows.push_back({screen_figure, duration(median(shown)), listed(shown, duration), "", "≤ 400 µs",
                    met(median(shown) <= 400e-6)});
}

Row throughput_row(const Programs& p) {
    const std::string figure = "Driver receive throughput in process (bench_serial)";
    std::string e;
    const auto tp = driver_throughput(p.serial_bench, e);
    if (!tp) return failed_row(figure, "≥ 20 MB/s", e);
    return {figure,
            fmt("%.1f MB/s", tp->bytes_per_s / 1e6),
            "median of its " + tp->repetitions + " repetitions",
            "",
            "≥ 20 MB/s",
            met(tp->bytes_per_s >= 20e6)};
}

// The nominal line must wait for a slower program: the record is read to its end (a lost byte
// leaves the terminal waiting for it, and no verdict comes), however long that takes.
Row sanitizer_row(const Programs& p, int runs) {
    const std::string figure = "The record under the sanitizer build: wall time";
    const std::string goal = "every byte taken; line time " + duration(line_time(kNominalBps));
    if (access(p.asan_vistrel.c_str(), X_OK) != 0)
        return {figure,
                "skipped: no sanitizer build at " + p.asan_vistrel +
                    " (make asan, or set BENCH_ASAN_VISTREL)",
                "",
                "",
                goal,
                "not measured"};
    std::string e;
    const auto rec = repeat<RecordRun>(
        figure, runs,
        [&](std::string& err) { return record_run(p.asan_vistrel, p.peer, false, err); }, e);
    if (rec.empty()) return {figure, "failed: " + e, "", "", goal, "not met"};
    // A run that lost a byte does not meet the goal, even when the others took them all.
    const auto wall = each(rec, [](const RecordRun& r) { return r.wall_s; });
    return {figure,
            duration(median(wall)) + " (" + fmt("%.2f", median(wall) / line_time(kNominalBps)) +
                " × the line time)" + (e.empty() ? ", every byte taken" : ""),
            listed(wall, duration),
            "",
            goal,
            met(e.empty())};
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string only;
    Programs p;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--vistrel") == 0 && i + 1 < argc) {
            // Another build of the terminal, measured the same way (an A/B in the same hour).
            p.vistrel = argv[++i];
            if (access(p.vistrel.c_str(), X_OK) != 0) {
                std::fprintf(stderr, "%s: --vistrel %s: not an executable file\n", argv[0],
                             p.vistrel.c_str());
                return 2;
            }
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--runs N] [--only record|cycles|paced|talkback|driver|sanitizer] "
                "[--vistrel PATH]\n",
                argv[0]);
            return 2;
        }
    }
    const auto wanted = [&](const char* group) { return only.empty() || only == group; };
    signal(SIGPIPE, SIG_IGN);
    if (const char* a = std::getenv("BENCH_ASAN_VISTREL")) p.asan_vistrel = a;
    p.socat = find_on_path("socat");

    utsname u{};
    uname(&u);
    std::printf("The whole terminal, %s: median of %d runs a figure, %ld cores, Linux %s.\n",
                p.vistrel.c_str(), runs, sysconf(_SC_NPROCESSORS_ONLN), u.release);
    std::printf("CPU is the user + system time of the vistrel process, wakes its voluntary "
                "context switches, syscalls those its threads entered");
    const SyscallCounter probe(getpid());
    if (!probe.ok()) std::printf(" (not countable here: %s)", probe.why_not().c_str());
    std::printf(".\nA record's cost runs from its first byte leaving the host to %d ms after "
                "the terminal's verdict.\n\n",
                kAftermathMs);
    std::fflush(stdout);

    std::vector<Row> rows;
    if (wanted("record")) rows.push_back(record_row(p, runs, false));
    if (wanted("cycles")) rows.push_back(record_cycles_row(p, runs));
    if (wanted("paced")) rows.push_back(record_row(p, runs, true));
    if (wanted("talkback")) talkback_rows(p, runs, rows);
    if (wanted("driver")) rows.push_back(throughput_row(p));
    if (wanted("sanitizer")) rows.push_back(sanitizer_row(p, runs));
    print_table(rows);
    if (!g_failed_runs.empty()) {
        std::printf("\nRuns that failed and were made again:\n");
        for (const std::string& f : g_failed_runs)
            std::printf("- %s\n", f.c_str());
    }
    const bool all_measured = std::none_of(
        rows.begin(), rows.end(), [](const Row& r) { return r.measured.rfind("failed", 0) == 0; });
    return all_measured ? 0 : 1;
}
