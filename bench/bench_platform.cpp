// The cost of a safe point, and the idle rule: what a program waiting on the keyboard (or the
// mouse, or a child program) costs and how soon it sees a key or a mouse change.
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
#include "tests/support/fresh_machine.h"
#include "tests/support/mouse_calls.h"

namespace {

// The tests' machine on the host's clock (the figures are real time), the idle rule as asked.
vpc::MachineConfig bench_config(bool idle) {
    vpc::MachineConfig cfg = testing_support::test_config(".");
    cfg.virtual_clock = false;
    cfg.idle = idle;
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

// A program waiting as the installer does (the DOS key status, then its own event queue) with
// a mouse event routine installed; a monitor client moves the pointer every 100 ms. The cost of
// the wait, and how soon after the request the routine has run.
std::atomic<double> g_routine_ran{0};
void note_routine(uint16_t, uint16_t, uint16_t, uint16_t) {
    g_routine_ran = seconds_now();
}

void BM_IdleMouseLatency(benchmark::State& state) {
    const char* env = std::getenv("BENCH_IDLE_SECONDS");
    const double span = env ? std::atof(env) : 10.0;
    const std::string sock = "/tmp/vistrel-bench-mouse-" + std::to_string(getpid()) + ".sock";
    for (auto _ : state) {
        auto cfg = bench_config(true);
        cfg.monitor = sock;
        vpc::Machine m(cfg, vpc::standard_outside());
        testing_support::set_event_routine(0x001F, note_routine);
        std::atomic<bool> stop{false}, client_done{false};
        std::atomic<double> worst{0}, total{0};
        std::atomic<int> moves{0};
        std::thread client([&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
            for (int i = 0; !stop; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (stop) break;
                const std::string req = i % 2 ? "mouse 100 100\n" : "mouse 300 200\n";
                const double sent = seconds_now();
                (void)!write(fd, req.data(), req.size());
                char buf[256];
                (void)!read(fd, buf, sizeof buf); // the reply comes once the routine has run
                const double lat = g_routine_ran.load() - sent;
                worst = std::max(worst.load(), lat);
                total = total.load() + lat;
                ++moves;
            }
            close(fd);
            client_done = true;
        });
        const double cpu0 = thread_cpu_seconds();
        const double t0 = seconds_now();
        while (seconds_now() - t0 < span) {
            dos::REGS k{};
            k.h.ah = 0x0B;
            dos::int86(0x21, &k, &k);
        }
        const double cpu = thread_cpu_seconds() - cpu0;
        stop = true;
        while (!client_done) {
            dos::REGS k{};
            k.h.ah = 0x0B;
            dos::int86(0x21, &k, &k);
        }
        client.join();
        state.counters["cpu_percent"] = 100.0 * cpu / span;
        state.counters["moves"] = moves.load();
        state.counters["routine_latency_ms_max"] = worst * 1000;
        state.counters["routine_latency_ms_avg"] = moves ? total * 1000 / moves : 0;
    }
    unlink(sock.c_str());
}
BENCHMARK(BM_IdleMouseLatency)->Iterations(1)->Unit(benchmark::kSecond);

// DOS waiting for a child that sleeps: what the wait costs the machine's thread.
void BM_ChildWaitIdle(benchmark::State& state) {
    for (auto _ : state) {
        vpc::Machine m(bench_config(true), vpc::standard_outside());
        uint8_t tail[] = {2, ' ', '3', '\r'};
        dos::EXECBLOCK block{0, dos::data_ptr(tail), {}, {}};
        dos::REGS r{};
        dos::SREGS sr{};
        r.x.ax = 0x4B00;
        sr.ds_ptr = const_cast<char*>("sleep");
        sr.es_ptr = &block;
        const double cpu0 = thread_cpu_seconds();
        const double t0 = seconds_now();
        dos::int86x(0x21, &r, &r, &sr);
        const double wall = seconds_now() - t0;
        state.counters["cpu_percent"] = 100.0 * (thread_cpu_seconds() - cpu0) / wall;
        state.counters["started"] = r.x.cflag ? 0 : 1;
        state.counters["wall_s"] = wall;
    }
}
BENCHMARK(BM_ChildWaitIdle)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
