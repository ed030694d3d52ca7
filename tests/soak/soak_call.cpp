#include "soak_call.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "host_process.h"
#include "terminal_helpers.h"

namespace soak {

using e2e::MonitorClient;
using e2e::ok;

namespace {

constexpr int kBaud = 19200; // in every call's vistrel.cfg

long vm_rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int count_of(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

enum class Next { Done, Text, Stalled };

// A call in progress: the monitor, the files, what has been seen.
struct Call {
    const CallPlan& plan;
    const std::vector<e2e::PictureFile>& pictures;
    CallResult& res;
    double epoch_s;
    std::string dir, host_log, pc_log;
    MonitorClient* m = nullptr;
    e2e::HostProcess* host = nullptr; // tcp: the listening host
    pid_t terminal = -1;
    std::vector<std::string> seen; // the pictures verified on the screen, in order

    void fault(const std::string& what) { res.faults.push_back(what); }

    void sample_rss() {
        const long kb = vm_rss_kb(terminal);
        if (kb > 0) res.rss.emplace_back(now_s() - epoch_s, kb);
    }

    // The longest a record may take to arrive: twice its time on a paced line, and a margin.
    int record_bound_ms() const { return 10000 + (plan.pace ? 12774 * 10 * 2000 / kBaud : 0); }

    // Waits for the next picture's two beeps and "DONE", for the return to text mode, or for
    // the bound; a silence the host announces shortens the bound to what half a record takes.
    Next wait_next() {
        int beeps = 0;
        double deadline = now_s() + record_bound_ms() / 1000.0;
        bool silence_seen = false;
        while (now_s() < deadline) {
            const std::string ev = m->request("events");
            if (ev.empty()) return Next::Stalled; // the terminal has gone
            if (ev.find("\"type\":\"mode\",\"mode\":3") != std::string::npos) return Next::Text;
            beeps += count_of(ev, "\"beep\"");
            if (beeps >= 2)
                return ok(m->request("wait text DONE 10000")) ? Next::Done : Next::Stalled;
            if (plan.ending == Ending::Silence && !silence_seen &&
                e2e::count_in_file(host_log, "the host goes silent") > 0) {
                silence_seen = true;
                deadline = std::min(deadline, now_s() + 2 + (plan.pace ? 12774 * 10.0 / kBaud : 0));
            }
            pause_ms(20);
        }
        return Next::Stalled;
    }

    // Which of the pictures the screen shows, whole; "" after a fault is noted.
    std::string identify() {
        const testing_support::RgbImage shot = e2e::dump_screen(*m, dir + "/shot.png");
        std::string first_problem;
        for (const e2e::PictureFile& p : pictures) {
            const std::string wrong = e2e::window_problem(shot, p.record);
            if (wrong.empty()) {
                const std::string index = e2e::index_problem(*m, p.record);
                if (index.empty()) return p.name;
                first_problem = p.name + ": " + index;
                break;
            }
            if (first_problem.empty()) first_problem = p.name + ": " + wrong;
        }
        fault("picture " + std::to_string(seen.size() + 1) +
              " on the screen is none of the records (" + first_problem + ")");
        return "";
    }

    // Whether the terminal ends within `ms`. A terminal quick to end may be gone before the
    // request reaches its monitor: then the process itself tells (it is not reaped yet).
    bool ended(int ms) {
        const std::string r = m->request("wait exit " + std::to_string(ms), ms + 2000);
        if (ok(r)) return true;
        if (!r.empty()) return false; // the machine says it still runs
        const double until = now_s() + ms / 1000.0;
        do {
            siginfo_t si{};
            if (waitid(P_PID, static_cast<id_t>(terminal), &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                si.si_pid == terminal)
                return true;
            pause_ms(10);
        } while (now_s() < until);
        return false;
    }

    // Esc until the terminal ends (each of the waits a lost host leaves it in takes one);
    // false when it does not.
    bool escape() {
        for (int i = 0; i < 5; ++i) {
            m->request("key Esc");
            if (ended(2000)) return true;
        }
        return false;
    }

    void hang_up() {
        ++res.hangups;
        if (plan.tcp && plan.idle_hangup) {
            // The host gives up the session by itself; the line connects again with
            // ,reconnect and the host's next session begins.
            if (e2e::wait_in_file(host_log, "the session is given up", 30000).empty())
                fault("the host did not give up the idle session");
            if (plan.reconnect &&
                e2e::wait_in_file(host_log, "session 2: a terminal on", 10000).empty())
                fault("the line did not connect again after the host hung up");
        } else if (plan.tcp) {
            host->signal(SIGKILL);
            pause_ms(300);
        } else {
            const std::string pid = e2e::word_after(pc_log, "(pid ", 1000);
            const pid_t child = static_cast<pid_t>(std::atol(pid.c_str()));
            if (child > 0) kill(child, SIGKILL);
            pause_ms(300);
        }
        m->request("key Space");
        pause_ms(200);
        if (!escape()) fault("the terminal did not end after the host hung up, even by Esc");
    }

    void drive() {
        if (!ok(m->request("wait text \"Q quit\" 20000", 25000))) {
            fault("no menu: the terminal did not answer the first handshake");
            return;
        }
        m->request("events");
        m->request("type v");
        for (;;) {
            const Next n = wait_next();
            if (n == Next::Text) {
                if (plan.ending != Ending::Quit || plan.loop) fault("back to text mode unasked");
                if (!ok(m->request("wait text \"That was the last picture.\" 10000")))
                    fault("no menu after the last picture");
                m->request("type q");
                if (!ended(10000)) fault("Q did not end the link");
                return;
            }
            if (n == Next::Stalled) {
                const std::string screen = m->request("screen");
                const bool silent = plan.ending == Ending::Silence &&
                                    e2e::count_in_file(host_log, "the host goes silent") > 0;
                if (!silent)
                    fault("picture " + std::to_string(seen.size() + 1) +
                          " did not come (the terminal shows" +
                          (screen.find("Getting image data") != std::string::npos
                               ? " \"Getting image data...\": bytes were lost)"
                               : " no picture)"));
                if (!escape()) fault("Esc did not end the terminal's wait");
                return;
            }
            const std::string name = identify();
            if (name.empty()) {
                escape();
                return;
            }
            seen.push_back(name);
            const bool time_up = plan.until_s > 0 && now_s() >= plan.until_s;
            if (plan.ending == Ending::Hangup &&
                (plan.until_s > 0 ? time_up : static_cast<int>(seen.size()) >= plan.hangup_after)) {
                hang_up();
                return;
            }
            m->request("events");
            m->request("key Space");
        }
    }
};

} // namespace

CallResult run_call(const CallPlan& plan, const std::vector<e2e::PictureFile>& pictures,
                    double epoch_s) {
    CallResult res;
    e2e::Folder dir;
    dir.write("vistrel.cfg", "3F8\n4\n" + std::to_string(kBaud) + "\n0\n");
    Call call{
        plan, pictures, res, epoch_s, dir.path(), dir.path() + "/host.log", dir.path() + "/pc.log"};

    // On exec: the host's messages would only fill the machine's log; the listening host's
    // are read for its port.
    std::vector<std::string> args{"--log", call.host_log};
    if (!plan.tcp) args.push_back("--quiet");
    if (plan.loop) args.push_back("--loop");
    for (const std::string& f : plan.faults)
        args.insert(args.end(), {"--fault", f});
    if (plan.idle_hangup) args.insert(args.end(), {"--idle-timeout", plan.pace ? "10" : "2"});
    for (const e2e::PictureFile& p : pictures)
        args.push_back(p.path);

    std::unique_ptr<e2e::HostProcess> host;
    std::string line;
    if (plan.tcp) {
        std::vector<std::string> listen = args;
        listen.insert(listen.end(), {"--line", "listen:0"});
        host = std::make_unique<e2e::HostProcess>(listen);
        const uint16_t port = host->listening_port();
        if (port == 0) {
            call.fault("the host did not listen: " + host->err());
            return res;
        }
        call.host = host.get();
        line = "tcp:127.0.0.1:" + std::to_string(port) + (plan.reconnect ? ",reconnect" : "");
    } else {
        line = std::string("exec:") + e2e::host_binary();
        for (const std::string& a : args)
            line += " " + a;
    }
    e2e::RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout_ms = static_cast<int>(
        std::max(120.0, plan.until_s > 0 ? plan.until_s - now_s() + 120 : 0) * 1000);
    opt.env.emplace_back("PC_COM1", line + ",uart=" + plan.uart + (plan.pace ? ",pace" : ""));
    opt.env.emplace_back("PC_MONITOR", "unix:" + dir.path() + "/mon.sock");
    opt.env.emplace_back("PC_LOG", call.pc_log);
    opt.during = [&](pid_t pid) {
        call.terminal = pid;
        // The terminal's memory once a second while the call goes on.
        std::mutex mutex;
        std::condition_variable cv;
        bool over = false;
        std::thread sampler([&] {
            std::unique_lock<std::mutex> lock(mutex);
            do
                call.sample_rss();
            while (!cv.wait_for(lock, std::chrono::seconds(1), [&] { return over; }));
        });
        MonitorClient m(dir.path() + "/mon.sock");
        call.m = &m;
        call.drive();
        {
            std::lock_guard<std::mutex> lock(mutex);
            over = true;
        }
        cv.notify_all();
        sampler.join();
        if (!res.faults.empty()) kill(pid, SIGTERM);
    };
    const e2e::RunResult r = e2e::run_program(VISTREL_BIN, opt);
    if (res.faults.empty() && (r.timed_out || r.code != 0))
        call.fault("the terminal ended with code " + std::to_string(r.code) +
                   (r.timed_out ? " (timed out)" : "") + ": " + r.out + r.err);
    if (host) {
        host->signal(SIGTERM);
        host->wait_exit(10000);
    }

    // What the host counted as shown must be what was seen, in order; after a hang-up the
    // last picture seen may not have been counted (its verdict never reached the host).
    const std::vector<std::string> shown = e2e::host_shown(call.host_log);
    const std::string log = e2e::file_text(call.host_log);
    res.delivered = static_cast<int>(shown.size());
    res.resends = count_of(log, "sending it again");
    res.aborts = count_of(log, "(Esc, KQZABRT)");
    res.reconnects = count_of(log, "session 2: a terminal on");
    std::vector<std::string> seen = call.seen;
    if (plan.ending == Ending::Hangup && seen.size() == shown.size() + 1) seen.pop_back();
    // Verified: the host's delivered pictures, in order, as far as the screen showed them.
    while (static_cast<size_t>(res.verified) < std::min(seen.size(), shown.size()) &&
           seen[static_cast<size_t>(res.verified)] == shown[static_cast<size_t>(res.verified)])
        ++res.verified;
    if (res.faults.empty() && seen != shown) {
        std::ostringstream what;
        what << "the host counted " << shown.size() << " pictures shown, the screen showed "
             << call.seen.size();
        for (size_t i = 0; i < shown.size() && i < seen.size(); ++i)
            if (shown[i] != seen[i]) {
                what << "; the first that differs is number " << i + 1 << ": " << shown[i]
                     << " for the host, " << seen[i] << " on the screen";
                break;
            }
        call.fault(what.str());
    }
    if (res.faults.empty() && plan.ending == Ending::Silence && res.aborts == 0)
        call.fault("the host did not receive KQZABRT after the silence");
    if (!res.faults.empty()) {
        // Where to look: the host's and the machine's last words.
        const std::string pc = e2e::file_text(call.pc_log);
        res.faults.back() +=
            "\n    host log ends: " + log.substr(log.size() > 600 ? log.size() - 600 : 0) +
            "\n    machine log ends: " + pc.substr(pc.size() > 300 ? pc.size() - 300 : 0);
    }
    return res;
}

} // namespace soak
