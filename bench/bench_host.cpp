// The picture host's speed: a large photograph made into a record, and one host process
// serving many terminals at once (simulated terminal sides on sockets, each running the
// protocol), with the host's CPU time per picture and how long each picture took its terminal.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "e2e/host_process.h"
#include "support/host_clock.h"
#include "tools/host/picture.h"
#include "tools/host/record.h"

namespace {

// A 4000 × 3000 JPEG with a photograph's mix of smooth areas, edges and fine noise.
const std::vector<uint8_t>& photo_jpeg() {
    static const std::vector<uint8_t> jpeg = [] {
        constexpr int w = 4000, h = 3000;
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> noise(-12, 12);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double sky = 1.0 - static_cast<double>(y) / h;
                const bool hill = y > h / 2 + 300 * std::sin(x / 500.0);
                const double r = hill ? 60 + 40 * sky : 120 + 100 * sky;
                const double g = hill ? 110 + 60 * sky : 150 + 80 * sky;
                const double b = hill ? 40 : 200 + 50 * sky;
                uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                const int n = noise(rng);
                p[0] = static_cast<uint8_t>(std::clamp(static_cast<int>(r) + n, 0, 255));
                p[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(g) + n, 0, 255));
                p[2] = static_cast<uint8_t>(std::clamp(static_cast<int>(b) + n, 0, 255));
            }
        std::vector<uint8_t> out;
        stbi_write_jpg_to_func(
            [](void* ctx, void* data, int size) {
                auto* o = static_cast<std::vector<uint8_t>*>(ctx);
                const auto* d = static_cast<const uint8_t*>(data);
                o->insert(o->end(), d, d + size);
            },
            &out, w, h, 3, rgb.data(), 90);
        return out;
    }();
    return jpeg;
}

// Decoding, fitting, quantizing and the record, on the calling thread (one core).
void BM_PhotoToRecord(benchmark::State& state) {
    const std::vector<uint8_t>& jpeg = photo_jpeg();
    for (auto _ : state) {
        std::string error;
        auto image = host::decode_image(jpeg, error);
        if (!image) {
            state.SkipWithError(error.c_str());
            return;
        }
        const host::Record rec = host::build_record(host::make_picture(*image, host::Framing::Fit));
        benchmark::DoNotOptimize(rec.checksum);
    }
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_PhotoToRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same in its steps: decoding, fitting to the window, quantizing.
void BM_PhotoSteps(benchmark::State& state) {
    const std::vector<uint8_t>& jpeg = photo_jpeg();
    std::string error;
    const auto image = host::decode_image(jpeg, error);
    const host::RgbaImage fitted = host::fit_to_window(*image, host::Framing::Fit);
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(host::decode_image(jpeg, error));
            break;
        case 1:
            benchmark::DoNotOptimize(host::fit_to_window(*image, host::Framing::Fit));
            break;
        default:
            benchmark::DoNotOptimize(host::quantize(fitted));
            break;
        }
    }
    state.SetLabel(state.range(0) == 0 ? "decode" : state.range(0) == 1 ? "fit" : "quantize");
}
BENCHMARK(BM_PhotoSteps)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

const std::string kHandshake = std::string("KQZ\x01") + "001ENA";

using testing_support::now_s;

// The host's CPU time so far, in seconds.
double process_cpu_s(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> f;
    size_t at = close + 2;
    while (at < s.size()) {
        const size_t sp = s.find(' ', at);
        f.push_back(s.substr(at, sp - at));
        if (sp == std::string::npos) break;
        at = sp + 1;
    }
    // Fields 14 and 15 of the line: user and system time, in clock ticks.
    if (f.size() < 13) return 0;
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One terminal's side of the protocol: the handshakes, the menu's V, then each record read
// whole and answered with KQZNEXT; the host loops through its pictures.
struct SimTerminal {
    enum Step { FirstHandshake, Menu, TalkbackEnd, PictureReady, Record, Reply };
    int fd = -1;
    Step step = FirstHandshake;
    std::string buf;
    size_t record_size = 0;
    double asked = 0; // when "KQZCONT" for the picture went out
    std::vector<double> seconds;

    void send(const std::string& s) {
        [[maybe_unused]] const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    }
    // Advances on what has arrived; true when a whole picture came.
    bool advance() {
        for (;;) {
            switch (step) {
            case FirstHandshake:
                if (buf.size() < 10) return false;
                buf.erase(0, 10);
                send("KQZCONT");
                step = Menu;
                break;
            case Menu: {
                const size_t end = buf.find("Q quit\r\n");
                if (end == std::string::npos) return false;
                buf.erase(0, end + 8);
                send("V");
                step = TalkbackEnd;
                break;
            }
            case TalkbackEnd:
            case PictureReady:
                if (buf.size() < 10) return false;
                buf.erase(0, 10);
                send("KQZCONT");
                if (step == PictureReady) asked = now_s();
                step = step == TalkbackEnd ? PictureReady : Record;
                break;
            case Record:
                if (buf.size() < 2) return false;
                record_size =
                    2 + (static_cast<uint8_t>(buf[0]) * 256u + static_cast<uint8_t>(buf[1])) + 4;
                if (buf.size() < record_size) return false;
                buf.erase(0, record_size);
                seconds.push_back(now_s() - asked);
                send("KQZNEXTKQZNEXTKQZNEXT");
                step = Reply;
                return true;
            case Reply:
                if (buf.empty()) return false;
                buf.erase(0, 1);
                step = PictureReady;
                break;
            }
        }
    }
};

// `state.range(0)` terminals at once on one listening host; an iteration is one picture for
// every terminal.
void BM_HostServesTerminals(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    e2e::HostProcess server({"--demo", "--loop", "--line", "listen:0"});
    const uint16_t port = server.listening_port();
    if (!port) {
        state.SkipWithError("the host did not listen");
        return;
    }
    std::vector<SimTerminal> t(static_cast<size_t>(count));
    for (SimTerminal& s : t) {
        s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            state.SkipWithError("cannot connect");
            return;
        }
    }
    std::vector<pollfd> fds(t.size());
    // One picture for every terminal, read as it comes.
    auto round = [&] {
        size_t done = 0;
        std::vector<char> got(t.size(), 0);
        const double until = now_s() + 60;
        while (done < t.size() && now_s() < until) {
            for (size_t i = 0; i < t.size(); ++i)
                fds[i] = pollfd{t[i].fd, POLLIN, 0};
            if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
            for (size_t i = 0; i < t.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                char b[16384];
                const ssize_t n = recv(t[i].fd, b, sizeof b, 0);
                if (n <= 0) continue;
                t[i].buf.append(b, static_cast<size_t>(n));
                if (t[i].advance() && !got[i]) {
                    got[i] = 1;
                    ++done;
                }
            }
        }
        return done == t.size();
    };
    if (!round()) { // the first pictures, with the records still to make
        state.SkipWithError("not every terminal got its first picture");
        return;
    }
    for (SimTerminal& s : t)
        s.seconds.clear();
    const pid_t pid = server.pid();
    const double host_cpu_start = process_cpu_s(pid);
    int64_t pictures = 0;
    for (auto _ : state) {
        if (!round()) {
            state.SkipWithError("a terminal did not get its picture");
            return;
        }
        pictures += count;
    }
    const double host_cpu = process_cpu_s(pid) - host_cpu_start;
    std::vector<double> all;
    for (const SimTerminal& s : t)
        all.insert(all.end(), s.seconds.begin(), s.seconds.end());
    std::sort(all.begin(), all.end());
    state.counters["host_cpu_ms_per_picture"] = 1000 * host_cpu / static_cast<double>(pictures);
    state.counters["picture_ms_median"] = 1000 * all[all.size() / 2];
    state.counters["picture_ms_p99"] = 1000 * all[all.size() * 99 / 100];
    state.counters["picture_ms_max"] = 1000 * all.back();
    for (SimTerminal& s : t)
        close(s.fd);
}
BENCHMARK(BM_HostServesTerminals)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

} // namespace

BENCHMARK_MAIN();
