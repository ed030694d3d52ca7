// The serial line: how fast the driver takes bytes, how closely paced and nominal lines keep
// their timing, and what the wait at the first handshake costs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/board/machine.h"
#include "platform/board/serial_port.h"
#include "platform/chips/uart16550.h"
#include "platform/host/compose.h"
#include "platform/pc.h"
#include "tests/support/fresh_machine.h"
#include "uart/uart.h"

namespace {

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The tests' machine on the host's clock, with `com1` as its line.
vpc::MachineConfig line_config(const std::string& com1) {
    vpc::MachineConfig cfg = testing_support::test_config(".");
    cfg.virtual_clock = false;
    cfg.com[0] = com1;
    return cfg;
}

// The terminal's own set-up of its one port.
bool open_port(uint32_t baud) {
    static dos::t_port_info* table = nullptr;
    dos::g_num_ports = 1;
    table = static_cast<dos::t_port_info*>(dos::calloc(1, sizeof(dos::t_port_info)));
    dos::gp_port_info = table;
    dos::gp_ctrlbrk_vector = nullptr;
    table->base_address = 0x3F8;
    table->baud_rate = baud;
    table->data_bits = 8;
    table->parity = 0;
    table->stop_bits = 1;
    dos::g_uart_irq = 4;
    return dos::Init_UART() == 1;
}

// Bytes put straight into the chip's receiver (no line behind it), taken through the
// interrupt routine and Read_char as fast as the driver takes them.
void BM_DriverReceiveThroughput(benchmark::State& state) {
    vpc::Machine m(line_config("none"), vpc::standard_outside());
    if (!open_port(115200)) {
        state.SkipWithError("Init_UART failed");
        return;
    }
    vpc::Uart16550& chip = m.com[0]->uart();
    uint64_t taken = 0;
    uint8_t next = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096;) {
            while (chip.rx_room())
                chip.receive(next++);
            const int16_t e = dos::Read_char(1);
            if (e >= 0) {
                ++i;
                ++taken;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(taken));
    dos::Exit_UART(0);
}
// Repeated: single runs on a shared machine vary by a factor of two.
BENCHMARK(BM_DriverReceiveThroughput)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// `count` bytes from a child process into the receive ring; reports the time from the first
// byte to the last, what was lost and the CPU the whole run took.
void receive_from_child(benchmark::State& state, const std::string& options, uint32_t baud,
                        size_t count, double nominal_s) {
    const std::string spec =
        "exec:/usr/bin/head -c " + std::to_string(count) + " /dev/zero" + options;
    for (auto _ : state) {
        vpc::Machine m(line_config(spec), vpc::standard_outside());
        if (!open_port(baud)) {
            state.SkipWithError("Init_UART failed");
            return;
        }
        const double cpu0 = process_cpu_seconds();
        const double start = seconds_now();
        double first = 0, last = 0;
        size_t got = 0, flagged = 0;
        unsigned polls = 0;
        while (got < count) {
            const int16_t e = dos::Read_char(1);
            if (e < 0) {
                // The host clock is looked at rarely: the loop stands for the terminal's.
                if ((++polls & 0xFFFF) == 0 && seconds_now() - start > nominal_s * 3 + 5) break;
                continue;
            }
            if (got == 0) first = seconds_now();
            last = seconds_now();
            ++got;
            if (e & 0x3F00) ++flagged;
        }
        const double cpu = process_cpu_seconds() - cpu0;
        dos::Exit_UART(0);
        // The first byte arrives one character time after the start of the line: count it in.
        const double span =
            (last - first) * static_cast<double>(count) / static_cast<double>(count - 1);
        state.counters["seconds"] = span;
        state.counters["nominal_seconds"] = nominal_s;
        state.counters["error_percent"] = 100.0 * (span - nominal_s) / nominal_s;
        state.counters["bytes"] = static_cast<double>(got);
        state.counters["lost_or_flagged"] = static_cast<double>(count - got + flagged);
        state.counters["cpu_ms"] = cpu * 1000;
        state.counters["sleeps"] = static_cast<double>(m.sleeps());
    }
}

void BM_PacedLine19200(benchmark::State& state) {
    receive_from_child(state, ",pace", 19200, 20000, 20000 * 10 / 19200.0);
}
BENCHMARK(BM_PacedLine19200)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PacedLine115200(benchmark::State& state) {
    receive_from_child(state, ",pace", 115200, 20000, 20000 * 10 / 115200.0);
}
BENCHMARK(BM_PacedLine115200)->Iterations(1)->Unit(benchmark::kSecond);

// A full picture record at the default nominal speed of a virtual line.
void BM_NominalPictureRecord(benchmark::State& state) {
    receive_from_child(state, "", 9600, 12774, 12774 * 10 / 1152000.0);
}
BENCHMARK(BM_NominalPictureRecord)->Iterations(3)->Unit(benchmark::kMillisecond);

// The wait at the first handshake: a program polling the ring and the keyboard with nothing
// arriving, and how soon a byte the peer writes is in the ring.
void BM_HandshakeWaitIdle(benchmark::State& state) {
    const char* env = std::getenv("BENCH_IDLE_SECONDS");
    const double span = env ? std::atof(env) : 10.0;
    for (auto _ : state) {
        const int lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(lfd, 1);
        socklen_t len = sizeof a;
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
        std::atomic<double> sent{0};
        std::atomic<bool> stop{false};
        std::thread host([&] {
            pollfd p{lfd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return;
            const int fd = accept(lfd, nullptr, nullptr);
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (stop) break;
                sent = seconds_now();
                (void)!write(fd, "K", 1);
            }
            close(fd);
        });
        vpc::Machine m(line_config("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port))),
                       vpc::standard_outside());
        if (!open_port(9600)) {
            stop = true;
            host.join();
            state.SkipWithError("Init_UART failed");
            return;
        }
        rusage u0{};
        getrusage(RUSAGE_THREAD, &u0);
        const double t0 = seconds_now();
        double worst = 0, total = 0;
        int bytes = 0;
        while (seconds_now() - t0 < span) {
            if (dos::kbhit()) break;
            const int16_t e = dos::Read_char(1);
            if (e >= 0) {
                const double lat = seconds_now() - sent.load();
                worst = std::max(worst, lat);
                total += lat;
                ++bytes;
            }
        }
        rusage u1{};
        getrusage(RUSAGE_THREAD, &u1);
        const double cpu = static_cast<double>(u1.ru_utime.tv_sec - u0.ru_utime.tv_sec +
                                               u1.ru_stime.tv_sec - u0.ru_stime.tv_sec) +
                           static_cast<double>(u1.ru_utime.tv_usec - u0.ru_utime.tv_usec +
                                               u1.ru_stime.tv_usec - u0.ru_stime.tv_usec) /
                               1e6;
        stop = true;
        host.join();
        close(lfd);
        dos::Exit_UART(0);
        state.counters["cpu_percent"] = 100.0 * cpu / span;
        state.counters["bytes"] = bytes;
        state.counters["latency_ms_max"] = worst * 1000;
        state.counters["latency_ms_avg"] = bytes ? total * 1000 / bytes : 0;
    }
}
BENCHMARK(BM_HandshakeWaitIdle)->Iterations(1)->Unit(benchmark::kSecond);

// The probe of a UART that is not there.
void BM_ProbeAbsentUart(benchmark::State& state) {
    for (auto _ : state) {
        vpc::Machine m(line_config(""), vpc::standard_outside());
        const double t0 = seconds_now();
        const int16_t r = dos::Test_for_asynch_port(0x3F8, 4);
        state.counters["seconds"] = seconds_now() - t0;
        state.counters["result"] = r;
    }
}
BENCHMARK(BM_ProbeAbsentUart)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
