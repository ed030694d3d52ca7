// The cost of a safe point, and the idle rule: what a program waiting on the keyboard costs
// and how soon it sees a key.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/board/machine.h"
#include "platform/host/compose.h"
#include "platform/pc.h"

namespace {

vpc::MachineConfig bench_config(bool idle) {
    vpc::MachineConfig cfg;
    cfg.display = vpc::DisplayKind::None;
    cfg.idle = idle;
    cfg.mirror_stderr = false;
    cfg.print_screen_at_exit = false;
    cfg.log_path = "/dev/null";
    return cfg;
}

void BM_UnclaimedPortRead(benchmark::State& state) {
    vpc::Machine m(bench_config(false), vpc::standard_outside());
    for (auto _ : state)
        benchmark::DoNotOptimize(dos::inp(0x2F9));
}
BENCHMARK(BM_UnclaimedPortRead)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_KeyTestNothingWaiting(benchmark::State& state) {
    vpc::Machine m(bench_config(false), vpc::standard_outside());
    for (auto _ : state)
        benchmark::DoNotOptimize(dos::kbhit());
}
BENCHMARK(BM_KeyTestNothingWaiting)->Repetitions(5)->ReportAggregatesOnly(true);

double thread_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A program spinning on the key test for a while (BENCH_IDLE_SECONDS, default 10) with the idle
// rule on; a client of the monitor types a key every half second and the program notes how
// long it took to see it.
void BM_IdleSpinAndKeyLatency(benchmark::State& state) {
    const char* env = std::getenv("BENCH_IDLE_SECONDS");
    const double span = env ? std::atof(env) : 10.0;
    const std::string sock = "/tmp/vistrel-bench-" + std::to_string(getpid()) + ".sock";
    for (auto _ : state) {
        auto cfg = bench_config(true);
        cfg.monitor = sock;
        vpc::Machine m(cfg, vpc::standard_outside());
        std::atomic<double> sent{0};
        std::atomic<bool> stop{false};
        std::atomic<bool> client_done{false};
        std::thread client([&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (stop) break;
                sent = seconds_now();
                (void)!write(fd, "key a\n", 6);
                char buf[256];
                (void)!read(fd, buf, sizeof buf);
            }
            close(fd);
            client_done = true;
        });
        const double cpu0 = thread_cpu_seconds();
        const double t0 = seconds_now();
        double worst = 0, total = 0;
        int keys = 0;
        while (seconds_now() - t0 < span) {
            if (dos::kbhit()) {
                const double lat = seconds_now() - sent.load();
                (void)dos::getch();
                worst = std::max(worst, lat);
                total += lat;
                ++keys;
            }
        }
        const double cpu = thread_cpu_seconds() - cpu0;
        stop = true;
        // The machine serves the client's last request (or sees it hang up) only while the
        // program runs.
        while (!client_done)
            (void)dos::kbhit();
        client.join();
        state.counters["cpu_percent"] = 100.0 * cpu / span;
        state.counters["keys"] = keys;
        state.counters["key_latency_ms_max"] = worst * 1000;
        state.counters["key_latency_ms_avg"] = keys ? total * 1000 / keys : 0;
    }
    unlink(sock.c_str());
}
BENCHMARK(BM_IdleSpinAndKeyLatency)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
