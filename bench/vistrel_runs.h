// The runs behind the whole-program figures, each on a fresh process: a picture record, the
// same bytes through a relay, a talkback session, and the driver's own benchmark.
#pragma once
#include <sys/types.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_io.h"
#include "tests/support/picture_record.h"

namespace vbench {

using testing_support::picture_record;

// The record of the figures: 12,000 pixels, 12,774 bytes in all.
constexpr unsigned kPicturePixels = 12000;
constexpr unsigned kPictureRecordBytes = 2 + 768 + kPicturePixels + 4;

constexpr double kNominalBps = 1'152'000; // a virtual line that is not paced
constexpr double kPacedBps = 19'200;      // the rate of the paced figures

// A record's cost counts until this long after the terminal's verdict: what it still spends
// before it sleeps again.
constexpr int kAftermathMs = 20;

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// How long the record takes on a line of `bps` (ten bits a byte).
inline double line_time(double bps) {
    return kPictureRecordBytes * 10.0 / bps;
}

// What a process cost over a stretch.
struct Cost {
    double cpu_s = 0;     // user + system
    double wakes = 0;     // voluntary context switches
    double syscalls = -1; // -1: not countable here
};

// A process's cost over a stretch, from two looks at it.
class CostMeter {
public:
    explicit CostMeter(pid_t pid) : pid_(pid), calls_(pid) { mark(); }
    void mark(); // the stretch starts now
    Cost since() const;

private:
    pid_t pid_;
    SyscallCounter calls_;
    Usage start_;
    long long calls0_ = -1;
};

struct RecordRun {
    Cost cost;
    double wall_s = 0; // from the record's first byte leaving to the verdict's first arriving
};

// One picture record of 12,774 bytes sent to a fresh terminal, at the nominal speed or paced
// at 19200; `peer` is the picture peer program.
std::optional<RecordRun> record_run(const std::string& vistrel, const std::string& peer, bool pace,
                                    std::string& error);

// Records back to back in one session, as a host meets a terminal that asks for every record
// again: each cycle is the record, the verdict, the host's reply and the next handshake, and
// the cost is the session's over `cycles` of them, per cycle, until kAftermathMs after the
// last. `wall_s` is a cycle's time.
std::optional<RecordRun> record_cycles_run(const std::string& vistrel, const std::string& peer,
                                           int cycles, std::string& error);

// The same record through socat between two ptys (set to 19200 when `slow`, which a pty does
// not enforce): what socat costs to move it.
std::optional<Cost> relay_run(const std::string& socat, bool slow, std::string& error);

// What a wake costs on this machine, beside the figures that are mostly wakes: a process that
// does nothing but wake as the terminal does, measured in the same run. The talkback session's
// drip of bytes on a socket it polls and reads: its cost per byte.
std::optional<Cost> byte_wake_floor(std::string& error);
// `wakes` time-outs of `gap_s` each in poll(): its cost per wake.
std::optional<Cost> timer_wake_floor(int wakes, double gap_s, std::string& error);

// A key typed into the terminal display (written to the pty it runs in) to its byte at the
// host, in talkback on a nominal line: the median of the talkback session's latency samples.
std::optional<double> typed_key_run(const std::string& vistrel, const std::string& peer,
                                    std::string& error);

// The time a byte takes through two processes that only pass it on, each asleep until it
// comes, as a key goes from the monitor's client (from a pty when `from_pty`: a person's
// terminal) through the terminal to its host: the median of the talkback session's latency
// samples.
std::optional<double> two_hop_floor(bool from_pty, std::string& error);

struct TalkbackRun {
    double idle_wakes_per_s = 0;
    double idle_cpu_per_s = 0;
    Cost per_byte;            // a byte every half second
    double key_to_wire_s = 0; // median of its samples
    double byte_to_screen_s = 0;
};

// One talkback session: idle, then a byte every half second, then keys and bytes one at a
// time with the terminal asleep before each.
std::optional<TalkbackRun> talkback_run(const std::string& vistrel, const std::string& peer,
                                        std::string& error);

struct Throughput {
    double bytes_per_s = 0;
    std::string repetitions; // how many runs the median is of
};

// The driver's receive path in process, as bench_serial measures it (its median).
std::optional<Throughput> driver_throughput(const std::string& serial_bench, std::string& error);

} // namespace vbench
