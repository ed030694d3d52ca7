// A long run of the whole terminal against the picture host with faults, for SOAK_SECONDS
// (600 unless set): on the 16550A and the 16450, paced and at the nominal speed, four runs at
// once. Each run keeps one terminal on a long call for the whole time (its memory looked at
// in the first and the last minute) and, beside it, makes short calls one after another,
// each with its own faults and ending. Every picture the host counts as delivered must have
// been seen whole on the screen; one line per run, then the summary line last. Exit code 0
// when nothing went wrong, 1 when something did, 2 when the soak could not start.
//
//   SOAK_SECONDS=60 build/tests/vistrel_soak     (SOAK_SEED=N repeats a run's choices)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "soak_call.h"

using soak::CallPlan;
using soak::CallResult;
using soak::Ending;

namespace {

struct RunConfig {
    const char* uart;
    bool pace;
};

struct RunTotals {
    std::mutex mutex;
    int calls = 0;
    CallResult sum;
};

// `long_call`: the call whose terminal's memory the run reports.
void add(RunTotals& t, CallResult&& r, bool long_call) {
    std::lock_guard<std::mutex> lock(t.mutex);
    ++t.calls;
    t.sum.delivered += r.delivered;
    t.sum.verified += r.verified;
    t.sum.resends += r.resends;
    t.sum.aborts += r.aborts;
    t.sum.hangups += r.hangups;
    t.sum.reconnects += r.reconnects;
    for (std::string& f : r.faults)
        t.sum.faults.push_back(std::move(f));
    if (long_call) t.sum.rss.insert(t.sum.rss.end(), r.rss.begin(), r.rss.end());
}

// Faults of the host at pictures 1 to `most` of the session, each kind or not, at random.
std::vector<std::string> random_faults(std::mt19937& rng, int most) {
    std::vector<std::string> out;
    std::uniform_int_distribution<int> at(1, most);
    for (const char* kind : {"bad-checksum", "extra-k", "ff", "oversize"})
        if (rng() % 2) out.push_back(std::string(kind) + ":" + std::to_string(at(rng)));
    if (rng() % 4 == 0) out.push_back("extra-k:0"); // before the first handshake
    // Only one fault of a kind per session: the last given counts.
    return out;
}

// The largest sample over [from, to) seconds; -1 when there is none.
long peak_kb(const std::vector<std::pair<double, long>>& rss, double from, double to) {
    long most = -1;
    for (const auto& [t, kb] : rss)
        if (t >= from && t < to) most = std::max(most, kb);
    return most;
}

// kB as MB with one decimal; "?" for no figure.
std::string mb(long kb) {
    if (kb < 0) return "?";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", kb / 1024.0);
    return buf;
}

} // namespace

int main() {
    const char* secs_env = std::getenv("SOAK_SECONDS");
    const double total_s = secs_env ? std::atof(secs_env) : 600;
    if (total_s < 20) {
        std::fprintf(stderr, "soak: SOAK_SECONDS=%s: give 20 seconds or more\n", secs_env);
        return 2;
    }
    const char* seed_env = std::getenv("SOAK_SEED");
    const unsigned seed = seed_env ? static_cast<unsigned>(std::atol(seed_env))
                                   : static_cast<unsigned>(std::random_device{}());

    e2e::Folder pics;
    const std::vector<e2e::PictureFile> pictures = e2e::write_pictures(pics, {2, 10, 20, 120});
    if (pictures.empty()) {
        std::fprintf(stderr, "soak: the pictures or their records could not be made\n");
        return 2;
    }
    std::printf("soak: %.0f s, seed %u, 4 runs, pictures of 2, 10, 20 and 120 rows\n", total_s,
                seed);
    std::fflush(stdout);

    const RunConfig configs[] = {
        {"16550a", false}, {"16550a", true}, {"16450", false}, {"16450", true}};
    const double epoch = soak::now_s();
    const double end = epoch + total_s;
    RunTotals totals[4];
    std::vector<std::thread> lanes;
    for (int i = 0; i < 4; ++i) {
        const RunConfig c = configs[i];
        RunTotals& t = totals[i];
        // The long call: one terminal for the whole time, on TCP to a host that goes round
        // its pictures, hung up at the end. A call that fails early is followed by another.
        lanes.emplace_back([&, c, i] {
            std::mt19937 rng(seed + 100 * static_cast<unsigned>(i));
            while (soak::now_s() < end - 5) {
                CallPlan p;
                p.uart = c.uart;
                p.pace = c.pace;
                p.tcp = true;
                p.loop = true;
                p.ending = Ending::Hangup;
                p.until_s = end;
                p.faults = random_faults(rng, 12);
                add(t, soak::run_call(p, pictures, epoch), true);
            }
        });
        // The short calls, in turn: each line, fault and ending at random.
        lanes.emplace_back([&, c, i] {
            std::mt19937 rng(seed + 100 * static_cast<unsigned>(i) + 1);
            const double room = c.pace ? 35 : 10; // what a call needs at least
            while (soak::now_s() < end - room) {
                CallPlan p;
                p.uart = c.uart;
                p.pace = c.pace;
                p.tcp = rng() % 2;
                p.ending = static_cast<Ending>(rng() % 3);
                p.faults = random_faults(rng, 4);
                switch (p.ending) {
                case Ending::Quit:
                    break;
                case Ending::Silence:
                    p.loop = true;
                    p.faults.push_back("silent:" + std::to_string(1 + rng() % 5));
                    break;
                case Ending::Hangup:
                    p.loop = true;
                    p.hangup_after = 1 + static_cast<int>(rng() % 5);
                    // With ,reconnect the host stays and gives the session up itself: the
                    // line connects again and the host's next session begins.
                    p.reconnect = p.tcp && rng() % 2;
                    p.idle_hangup = p.reconnect;
                    break;
                }
                add(t, soak::run_call(p, pictures, epoch), false);
            }
        });
    }
    for (std::thread& l : lanes)
        l.join();

    // Memory: the long call's terminal in the first minute and in the last (in a soak of
    // less than two minutes, its first half and its second).
    const double first_to = std::min(60.0, total_s / 2);
    const double last_from = std::max(total_s - 60, total_s / 2);
    CallResult all;
    int failed_runs = 0;
    long worst_first = -1, worst_last = -1;
    for (int i = 0; i < 4; ++i) {
        CallResult& s = totals[i].sum;
        const long first = peak_kb(s.rss, 5, first_to);
        const long last = peak_kb(s.rss, last_from, total_s + 300);
        if (first < 0 || last < 0)
            s.faults.push_back("the long call's memory was not sampled in both minutes");
        else if (last - first > 1024)
            s.faults.push_back("the long call's terminal grew from " + std::to_string(first) +
                               " kB to " + std::to_string(last) + " kB");
        if (first >= 0 && last >= 0 &&
            (worst_first < 0 || last - first > worst_last - worst_first)) {
            worst_first = first;
            worst_last = last;
        }
        std::printf("soak: %s %s: %d calls, %d pictures delivered, %d verified, %d resends, "
                    "%d aborts, %d hang-ups, %d reconnects, RSS %s->%s MB, %zu faults\n",
                    configs[i].uart, configs[i].pace ? "paced" : "nominal", totals[i].calls,
                    s.delivered, s.verified, s.resends, s.aborts, s.hangups, s.reconnects,
                    mb(first).c_str(), mb(last).c_str(), s.faults.size());
        for (size_t k = 0; k < s.faults.size() && k < 5; ++k)
            std::printf("  fault: %s\n", s.faults[k].c_str());
        if (s.faults.size() > 5) std::printf("  ... and %zu more\n", s.faults.size() - 5);
        if (!s.faults.empty()) ++failed_runs;
        all.delivered += s.delivered;
        all.verified += s.verified;
        all.resends += s.resends;
        all.aborts += s.aborts;
        all.hangups += s.hangups;
        all.faults.insert(all.faults.end(), s.faults.begin(), s.faults.end());
    }
    std::printf("soak: 4 runs, %d pictures delivered, %d verified, %d resends, %d aborts, "
                "%d hang-ups, RSS %s->%s MB, %zu faults\n",
                all.delivered, all.verified, all.resends, all.aborts, all.hangups,
                mb(worst_first).c_str(), mb(worst_last).c_str(), all.faults.size());
    return failed_runs ? 1 : 0;
}
