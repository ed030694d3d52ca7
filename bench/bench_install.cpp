// The installer waiting for a key or a click, as a user starts it: the real program, headless,
// its CPU time read from /proc while it waits (BENCH_IDLE_SECONDS, default 10) untouched, and
// then while a monitor client moves the pointer every 100 ms; how soon after a movement the
// library's event routine has run and redrawn its cursor (the monitor replies then).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/program_runner.h"

namespace {

// The steady clock never steps back or follows changes to the system time; only differences
// between two readings mean anything.
double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// User and system time of process `pid`, in seconds.
double process_cpu_seconds(pid_t pid) {
    // A process that is gone gives an empty string here, and so a result of 0.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // Counting starts at 3 because the process number and the name are already behind; fields 14
    // and 15 are in clock ticks. At 100 ticks a second, 250 + 50 ticks make 3.0 s.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_InstallerWaiting(benchmark::State& state) {
    const char* env = std::getenv("BENCH_IDLE_SECONDS");
    const double span = env ? std::atof(env) : 10.0;
    char tmpl[] = "/tmp/vistrel-bench-install-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string sock = dir + "/mon.sock";
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("PC_DISPLAY", "none", 1);
            setenv("PC_MONITOR", ("unix:" + sock).c_str(), 1);
            execl(INSTALL_BIN, INSTALL_BIN, nullptr);
            _exit(127);
        }
        e2e::MonitorClient c(sock);
        if (!c.connected() ||
            c.request("wait text Reject").find("\"ok\":true") == std::string::npos) {
            state.SkipWithError("the installer did not start");
            // The killed child is still reaped, and the break leads to the cleanup below the loop.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        // Read only once the text is on the screen, so the cost of starting up stays out of the
        // idle figure.
        double cpu0 = process_cpu_seconds(pid);
        std::this_thread::sleep_for(std::chrono::duration<double>(span));
        const double idle_cpu = process_cpu_seconds(pid) - cpu0;

        cpu0 = process_cpu_seconds(pid);
        const double t0 = seconds_now();
        double worst = 0, total = 0;
        int moves = 0;
        for (int i = 0; seconds_now() - t0 < span; ++i) {
            // The pause comes before the clock is read, so it does not count towards the latency.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double sent = seconds_now();
            // Two alternating points make every request a real movement; the first goes to 500
            // 300.
            c.request(i % 2 ? "mouse 100 100" : "mouse 500 300");
            const double lat = seconds_now() - sent;
            worst = std::max(worst, lat);
            total += lat;
            ++moves;
        }
        // Taken before the key that ends the program, while its /proc entry still exists.
        const double moving_cpu = process_cpu_seconds(pid) - cpu0;
        const double moving_span = seconds_now() - t0;
        c.request("key r");
        int status = 0;
        waitpid(pid, &status, 0);
        state.counters["idle_cpu_percent"] = 100.0 * idle_cpu / span;
        // Divided by the measured time, since the last movement can run past the span.
        state.counters["moving_cpu_percent"] = 100.0 * moving_cpu / moving_span;
        state.counters["moves"] = moves;
        state.counters["redraw_ms_max"] = worst * 1000;
        state.counters["redraw_ms_avg"] = moves ? total * 1000 / moves : 0;
    }
    // The socket goes first because rmdir removes only an empty directory.
    unlink(sock.c_str());
    rmdir(dir.c_str());
}
// One iteration already lasts about two spans, and a further one would overwrite the counters.
BENCHMARK(BM_InstallerWaiting)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
