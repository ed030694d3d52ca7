// What the displays cost a program that waits, and how soon a key typed into the terminal
// display is on the screen. The program is the display tests' probe (a text screen, then a
// blocking key read) run as a user runs it: in a window on an X server of its own (Xvfb), or
// in a pseudo-terminal the benchmark stands behind as the terminal.
//
// CPU is read from the kernel's per-thread run times (schedstat, nanoseconds) of every thread
// of the program, over BENCH_IDLE_SECONDS (default 10).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/vistrel_session.h"
#include "e2e/program_runner.h"

namespace {

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double idle_seconds() {
    const char* env = std::getenv("BENCH_IDLE_SECONDS");
    return env ? std::atof(env) : 10.0;
}

// The sum over the threads of process `pid` of what `read` takes from each thread's
// /proc/PID/task/TID/`file`.
template <class Read> double over_threads(pid_t pid, const char* file, Read read) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    double total = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name + "/" + file);
        total += read(f);
    }
    closedir(d);
    return total;
}

// The CPU time of every thread of process `pid` so far, in seconds.
double process_cpu(pid_t pid) {
    return over_threads(pid, "schedstat", [](std::ifstream& f) {
        unsigned long long ns = 0;
        return f >> ns ? static_cast<double>(ns) / 1e9 : 0.0;
    });
}

// The times the threads of process `pid` have gone to sleep by themselves so far (each such
// sleep ends in a wake): the sum of their voluntary context switches.
double process_wakes(pid_t pid) {
    return over_threads(pid, "status", [](std::ifstream& f) {
        for (std::string line; std::getline(f, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atof(line.c_str() + 24);
        return 0.0;
    });
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& tty = "") {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    const int null = open("/dev/null", O_RDWR);
    if (!tty.empty()) {
        setsid();
        const int t = open(tty.c_str(), O_RDWR);
        ioctl(t, TIOCSCTTY, 0);
        dup2(t, 0);
        dup2(t, 1);
        dup2(t, 2);
    } else {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> full = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp"};
    full.insert(full.end(), env.begin(), env.end());
    for (auto& e : full)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// An X server of the benchmark's own; its display name, or "" when it did not start.
std::string start_x(pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        num.push_back(c);
    close(fds[0]);
    return num.empty() ? "" : ":" + num;
}

std::string temp_dir() {
    char tmpl[] = "/tmp/vistrel-bench-XXXXXX";
    return mkdtemp(tmpl);
}

// The probe waiting on its key read with the window open: its CPU (and the X server's) over
// the idle span, on the text screen (the cursor blinking) and in mode 13h (nothing moving).
void BM_WindowIdle(benchmark::State& state) {
    const bool graphics = state.range(0) == 1;
    for (auto _ : state) {
        pid_t xpid = -1;
        const std::string display = start_x(xpid);
        if (display.empty()) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        const std::string dir = temp_dir();
        const std::string mon = dir + "/mon.sock";
        const pid_t probe =
            spawn({PROBE_BIN}, {"DISPLAY=" + display, "PC_DISPLAY=sdl", "PC_MONITOR=unix:" + mon,
                                "SDL_AUDIODRIVER=dummy", "PC_LOG=" + dir + "/log"});
        {
            e2e::MonitorClient m(mon);
            m.request("wait text READY 10000");
            if (graphics) m.request("key g");
            std::this_thread::sleep_for(std::chrono::seconds(1)); // the window settles
            const double span = idle_seconds();
            const double p0 = process_cpu(probe), x0 = process_cpu(xpid), t0 = seconds_now();
            const double w0 = process_wakes(probe);
            std::this_thread::sleep_for(std::chrono::duration<double>(span));
            const double p1 = process_cpu(probe), x1 = process_cpu(xpid), t1 = seconds_now();
            const double w1 = process_wakes(probe);
            state.counters["cpu_percent"] = 100.0 * (p1 - p0) / (t1 - t0);
            state.counters["wakes_per_s"] = (w1 - w0) / (t1 - t0);
            state.counters["x_server_cpu_percent"] = 100.0 * (x1 - x0) / (t1 - t0);
            m.request("key q");
        }
        waitpid(probe, nullptr, 0);
        stop(xpid);
    }
}
BENCHMARK(BM_WindowIdle)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("mode13h")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The probe in a pseudo-terminal of 80 x 25, the benchmark reading what it writes.
struct PtyProbe {
    int master = -1;
    pid_t pid = -1;
    std::string dir, out;

    explicit PtyProbe(const std::vector<std::string>& env) {
        dir = temp_dir();
        master = vbench::open_pty_master(80, 25);
        std::vector<std::string> e = {"PC_DISPLAY=term", "PC_MONITOR=unix:" + dir + "/mon.sock",
                                      "PC_LOG=" + dir + "/log", "TERM=xterm-256color"};
        e.insert(e.end(), env.begin(), env.end());
        pid = spawn({PROBE_BIN}, e, ptsname(master));
    }
    ~PtyProbe() {
        stop(pid);
        close(master);
    }
    // Reads what is there within `ms`; true when something came.
    bool read_some(int ms) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[65536];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
        // The terminal's answer to the display's question for its attributes.
        if (out.find("\x1b[c") != std::string::npos && !answered) {
            answered = true;
            (void)!write(master, "\x1b[?62;22c", 9);
        }
        return true;
    }
    bool wait_for(const std::string& text, double seconds) {
        const double end = seconds_now() + seconds;
        while (out.find(text) == std::string::npos) {
            if (seconds_now() > end) return false;
            read_some(50);
        }
        return true;
    }
    bool answered = false;
};

// The probe waiting on its key read with the terminal display: its CPU over the idle span.
void BM_TermIdle(benchmark::State& state) {
    for (auto _ : state) {
        PtyProbe p({});
        if (!p.wait_for("READY", 10)) {
            state.SkipWithError("the probe did not start");
            return;
        }
        const double span = idle_seconds();
        const double c0 = process_cpu(p.pid), t0 = seconds_now();
        // What the display writes meanwhile is read, as a terminal would.
        while (seconds_now() - t0 < span)
            p.read_some(100);
        const double c1 = process_cpu(p.pid), t1 = seconds_now();
        state.counters["cpu_percent"] = 100.0 * (c1 - c0) / (t1 - t0);
        state.counters["bytes_written"] = static_cast<double>(p.out.size());
    }
}
BENCHMARK(BM_TermIdle)->Iterations(1)->Unit(benchmark::kSecond);

// A key typed into the terminal (written to the pty) until the screen the display writes back
// shows what the program made of it (its line "key N: 1E61"): 200 keys, 30 ms apart.
void BM_TermKeyToScreen(benchmark::State& state) {
    for (auto _ : state) {
        PtyProbe p({});
        if (!p.wait_for("READY", 10)) {
            state.SkipWithError("the probe did not start");
            return;
        }
        std::vector<double> lat;
        for (unsigned n = 1; n <= 200; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            while (p.read_some(0)) {
            }
            // Only changed cells are sent: the frame after the key holds at least the count's
            // last digit.
            const char digit = static_cast<char>('0' + n % 10);
            const size_t from = p.out.size();
            const double t0 = seconds_now();
            (void)!write(p.master, "a", 1);
            while (p.out.find(digit, from) == std::string::npos && seconds_now() - t0 < 5)
                p.read_some(5);
            lat.push_back((seconds_now() - t0) * 1000);
        }
        std::sort(lat.begin(), lat.end());
        state.counters["median_ms"] = lat[lat.size() / 2];
        state.counters["p90_ms"] = lat[lat.size() * 9 / 10];
        state.counters["max_ms"] = lat.back();
    }
}
BENCHMARK(BM_TermKeyToScreen)->Iterations(1)->Unit(benchmark::kSecond);

// A terminal of 80 x 26 cells of 8 x 16 pixels that the benchmark stands behind: its master
// side, read as a terminal reads it.
struct PtyTerminal {
    int master = -1;
    std::string out;
    PtyTerminal() { master = vbench::open_pty_master(80, 26, 640, 416); }
    ~PtyTerminal() { close(master); }
    std::string slave() const { return ptsname(master); }
    // Reads what comes for `seconds`; with `want`, returns as soon as it is in what came
    // after `from`. The moment it came, or a negative number when it did not.
    double read_for(double seconds, char want = 0, size_t from = 0) {
        const double end = seconds_now() + seconds;
        for (;;) {
            if (want && out.find(want, from) != std::string::npos) return seconds_now();
            const double left = end - seconds_now();
            if (left <= 0) return -1;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char buf[65536];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return -1;
            out.append(buf, static_cast<size_t>(n));
        }
    }
};

constexpr int kHostBytes = 20;       // isolated bytes, each after a pause
constexpr double kHostByteGap = 0.5; // seconds between them

// Sends kHostBytes bytes through `send`, each after a pause, and reads the terminal `t`
// until the byte's character is written to it: the CPU of `pid` per byte (the pause after
// it included) and the median time from the byte leaving to its cell on the pty.
template <typename Send>
bool host_bytes(benchmark::State& state, PtyTerminal& t, pid_t pid, Send send) {
    std::vector<double> lat;
    double cpu = 0, wakes = 0;
    for (int i = 0; i < kHostBytes; ++i) {
        const char c = "xyz"[i % 3];
        const size_t from = t.out.size();
        const double c0 = process_cpu(pid), w0 = process_wakes(pid), t0 = seconds_now();
        if (!send(c)) return false;
        const double at = t.read_for(2.0, c, from);
        if (at < 0) {
            state.SkipWithError("a host byte did not reach the terminal within 2 s");
            return false;
        }
        lat.push_back(at - t0);
        t.read_for(kHostByteGap - (seconds_now() - t0));
        cpu += process_cpu(pid) - c0;
        wakes += process_wakes(pid) - w0;
    }
    std::sort(lat.begin(), lat.end());
    state.counters["cpu_us_per_byte"] = cpu / kHostBytes * 1e6;
    state.counters["wakes_per_byte"] = wakes / kHostBytes;
    state.counters["byte_to_pty_ms"] = lat[lat.size() / 2] * 1000;
    return true;
}

// The whole terminal in the terminal display on a pty, in talkback, its line an exec: peer
// the benchmark drives: each host byte's cost and the time until its cell is on the pty.
void BM_TermHostByte(benchmark::State& state) {
    for (auto _ : state) {
        PtyTerminal t;
        vbench::SessionOptions o;
        o.vistrel = VISTREL_BIN;
        o.peer = PICTURE_PEER_BIN;
        o.tty = t.slave();
        vbench::Session s(o);
        std::thread reader([&] { t.read_for(3.0); }); // the display draws while it starts
        const bool ok = s.start() && s.to_talkback();
        reader.join();
        if (!ok) {
            state.SkipWithError(s.error().c_str());
            return;
        }
        t.read_for(0.5);
        host_bytes(state, t, s.pid(), [&](char c) { return s.send(std::string(1, c)); });
    }
}
BENCHMARK(BM_TermHostByte)->Iterations(1)->Unit(benchmark::kSecond);

// A serial terminal (picocom) on one end of a pty pair (socat) doing the same: the bytes
// enter at the other end, and the time until each is written to the pty picocom runs in.
void BM_SerialTerminalHostByte(benchmark::State& state) {
    for (auto _ : state) {
        if (system("command -v picocom >/dev/null && command -v socat >/dev/null") != 0) {
            state.SkipWithError("picocom or socat is not installed (make deps): no serial "
                                "terminal to compare with");
            return;
        }
        const std::string dir = temp_dir();
        const std::string a = dir + "/line-a", b = dir + "/line-b";
        const pid_t wire =
            spawn({"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}, {});
        for (int i = 0; i < 100 && (access(a.c_str(), F_OK) || access(b.c_str(), F_OK)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PtyTerminal t;
        const pid_t term =
            spawn({"picocom", "-q", "-b", "19200", a}, {"TERM=xterm-256color"}, t.slave());
        const int far = open(b.c_str(), O_RDWR | O_NOCTTY);
        t.read_for(1.0);
        if (far < 0) {
            state.SkipWithError("the pty pair did not come up");
        } else {
            host_bytes(state, t, term, [&](char c) { return write(far, &c, 1) == 1; });
            close(far);
        }
        stop(term);
        stop(wire);
    }
}
BENCHMARK(BM_SerialTerminalHostByte)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
