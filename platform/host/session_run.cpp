/*
 * Records a run and replays it. The recorder is installed as the board's session tap; it stamps
 * keys, pointer events, line traffic and monitor requests with machine time, and ending the
 * recording adds the exit code and the final screen. A replay first turns the session into a
 * machine configuration, then feeds the recorded inputs in through a peripheral that times them by
 * the replayed lines' progress, and last compares the end with the recorded one. The tap, the
 * progress table and the verdict are shared by the whole process and tie these steps together.
 */
#include "platform/host/session_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/board/dos_names.h"
#include "platform/board/mouse_driver.h"
#include "platform/board/session_tap.h"
#include "platform/board/video.h"
#include "platform/frontends/screen_render.h"
#include "platform/host/line_backend.h"

namespace vpc {

namespace {

// Drive C:'s files that shape a run, recorded with it and given back to its replay.
const char* const kSessionFiles[] = {"vistrel.cfg"};

// The recorder is made before the machine, so an event may come while there is no current machine;
// it is stamped 0.
uint64_t machine_now() {
    return has_current() ? current().now() : 0;
}

// The name of the running program: what its replay must be run with.
std::string program_name() {
    // Linux gives the command name here, cut to 15 characters. Recording and replay both read it
    // this way, so a cut name still matches itself.
    std::ifstream in("/proc/self/comm");
    std::string s;
    std::getline(in, s);
    return s;
}

// A file of drive C: by its DOS name, found whatever its case as DOS finds it; empty when
// there is none.
std::string drive_c_file(const std::string& drive_c, const std::string& name) {
    const std::string path = dos_to_host_path(drive_c, "", name);
    std::error_code ec;
    // With the error_code overload a failed lookup does not throw; it just counts as no such file.
    return !path.empty() && std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

// What a file holds; empty when it cannot be read.
std::string file_text(const std::string& path) {
    // Binary, so that a replay compares the very bytes that were recorded. An empty file and an
    // unreadable one look the same to the caller.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// ---- recording ------------------------------------------------------------------------------

void SessionRecorder::key(uint16_t code, bool taken) {
    // The handlers here pass the event on without looking for a write error; end_recording() asks
    // the writer about that once, at the end.
    out.key(machine_now(), code, taken);
}
void SessionRecorder::pointer_move(int x, int y) {
    out.move(machine_now(), x, y);
}
void SessionRecorder::pointer_button(int which, bool down) {
    out.button(machine_now(), which, down);
}
void SessionRecorder::line_rx(const std::string& port, const RxByte* b, size_t n) {
    out.rx(machine_now(), port, b, n);
}
void SessionRecorder::line_tx(const std::string& port, const uint8_t* p, size_t n) {
    out.tx(machine_now(), port, p, n);
}
void SessionRecorder::line_state(const std::string& port, const ModemLines& l) {
    out.modem(machine_now(), port, l);
}
void SessionRecorder::monitor_request(const std::string& text) {
    out.monitor(machine_now(), text);
}

// Returns null when the file cannot be opened. The tap gets a bare pointer to the recorder, so the
// caller must go through end_recording() or stop_recording() before the recorder is destroyed.
std::unique_ptr<SessionRecorder> start_recording(const std::string& path, const MachineConfig& cfg,
                                                 std::string& error) {
    auto r = std::make_unique<SessionRecorder>();
    if (!r->out.open(path, error)) return nullptr;
    // Write errors go to the machine's log once there is a machine, and to standard error before
    // that.
    r->out.report = [](const std::string& message) {
        if (has_current())
            current().log.line("%s", message.c_str());
        else
            std::fprintf(stderr, "pc: %s\n", message.c_str());
    };
    Session s;
    s.program = program_name();
    s.video = video_kind_name(cfg.video);
    s.display = display_kind_name(cfg.display);
    s.mouse = cfg.mouse;
    for (unsigned i = 0; i < 4; ++i) {
        if (cfg.com[i].empty()) continue;
        LineSpec spec;
        std::string why;
        if (!parse_line_spec(cfg.com[i], spec, why)) continue; // the machine says why
        SessionLine l;
        // The setting is kept as the user wrote it, next to the parsed values that replay_config()
        // builds its own setting from.
        l.setting = cfg.com[i];
        l.uart = spec.uart_model;
        l.pace = spec.pace;
        l.speed = spec.speed_bps;
        // Index 0 is stored as "COM1", the form replay_config() accepts.
        s.lines["COM" + std::to_string(i + 1)] = l;
    }
    for (const char* name : kSessionFiles) {
        const std::string found = drive_c_file(cfg.drive_c, name);
        // A missing file is left out of the session, while an empty one is recorded with empty
        // text.
        if (!found.empty()) s.files[name] = file_text(found);
    }
    // The header goes out before the tap is set, so no event can come ahead of it.
    r->out.header(s);
    set_session_tap(r.get());
    return r;
}

// Needs the machine still alive, as the time and the final screen are read from it. The tap is
// taken away first, so nothing is recorded after the end.
void end_recording(SessionRecorder& r, Machine& m, int code) {
    set_session_tap(nullptr);
    SessionEnd e;
    e.t = m.now();
    e.code = code;
    e.mode = m.video->mode();
    e.digest = screen_digest(m);
    e.text = m.video->text_lines();
    r.out.end(e);
    // Asked after the end is written, so that a failure there counts too.
    if (r.out.failed())
        m.log.line("the session %s is incomplete: writing it failed (told above)",
                   r.out.path().c_str());
}

// Works with a null `r` and after end_recording(). The tap is cleared only if it is still this
// recorder, and before the recorder is destroyed, so the board is not left with a dangling
// pointer.
void stop_recording(std::unique_ptr<SessionRecorder>& r) {
    if (session_tap() == r.get()) set_session_tap(nullptr);
    if (r) r->out.flush();
    r.reset();
}

std::string screen_digest(const Machine& m) {
    std::vector<uint8_t> rgb;
    unsigned w = 0, h = 0;
    render_screendump(m.video->screen(), rgb, w, h);
    // The 64-bit FNV-1a offset basis; `add` mixes in a byte first and then multiplies by the FNV
    // prime.
    uint64_t d = 0xcbf29ce484222325ULL;
    const auto add = [&](uint8_t b) {
        d ^= b;
        d *= 0x100000001b3ULL;
    };
    // Width and height go in as four bytes each, low byte first: 640 (0x280) gives 80 02 00 00.
    // Without them, two pictures with the same bytes but another shape would share a digest.
    for (unsigned v : {w, h})
        for (int s = 0; s < 32; s += 8)
            add(static_cast<uint8_t>(v >> s));
    for (uint8_t b : rgb)
        add(b);
    char text[32];
    std::snprintf(text, sizeof text, "%ux%u:%016llx", w, h, static_cast<unsigned long long>(d));
    return text;
}

// ---- replaying ------------------------------------------------------------------------------

namespace {
// Made on first use, so it is ready whichever backend registers first. The pointers are not owned:
// a backend must take its entry out before it goes.
std::map<std::string, const ReplayProgress*>& progress_by_port() {
    static std::map<std::string, const ReplayProgress*> lines;
    return lines;
}
} // namespace

void set_replay_progress(const std::string& port, const ReplayProgress* p) {
    if (p)
        progress_by_port()[port] = p;
    else
        progress_by_port().erase(port);
}

ReplayVerdict& replay_verdict() {
    static ReplayVerdict v;
    return v;
}

void replay_differs(const std::string& message) {
    ReplayVerdict& v = replay_verdict();
    if (v.differs) return;
    v.differs = true;
    v.message = message;
}

// The session is checked for program, side, end and adapter before the other settings are changed.
// A later failure can leave `cfg` partly changed.
bool replay_config(const Session& s, MachineConfig& cfg, std::string& temp_drive,
                   std::string& error) {
    const std::string me = program_name();
    // A session without a program name skips this check.
    if (!s.program.empty() && s.program != me) {
        error = "the session " + s.path + " was recorded with " + s.program +
                ": replay it with that program, not " + me;
        return false;
    }
    if (s.side != "terminal") {
        error = "the session " + s.path +
                " was recorded by the host: replay its line with PC_COM1=replay:" + s.path;
        return false;
    }
    if (!s.end.present) {
        error = "the session " + s.path +
                " has no end: the recording was cut short, so there is nothing to compare "
                "the replay's end with";
        return false;
    }
    bool video_known = false;
    for (VideoKind v :
         {VideoKind::Vga, VideoKind::Mcga, VideoKind::Ega, VideoKind::Cga, VideoKind::Mda}) {
        if (s.video != video_kind_name(v)) continue;
        cfg.video = v;
        video_known = true;
    }
    if (!video_known) {
        error = "the session " + s.path + " names an adapter " + s.video +
                ": vga, mcga, ega, cga or mda";
        return false;
    }
    cfg.virtual_clock = true;
    cfg.display = DisplayKind::None;
    cfg.monitor.clear();
    cfg.mouse = s.mouse;
    // Cleared first, so that a port the session does not name has no line, whatever the caller had
    // configured.
    for (auto& c : cfg.com)
        c.clear();
    for (const auto& [port, l] : s.lines) {
        // This check also keeps the index below within 0 to 3: "COM3" gives 2.
        if (port.size() != 4 || port.compare(0, 3, "COM") != 0 || port[3] < '1' || port[3] > '4') {
            error = "the session " + s.path + " names a line " + port + ": COM1 to COM4";
            return false;
        }
        // A paced line gets `,pace` and its speed is left out. An unpaced one gets its speed only
        // when it is not the nominal one, so 2400 adds `,speed=2400`.
        std::string setting = "replay:" + s.path + ",uart=" + l.uart;
        if (l.pace)
            setting += ",pace";
        else if (l.speed != kNominalBps)
            setting += ",speed=" + std::to_string(l.speed);
        cfg.com[static_cast<size_t>(port[3] - '1')] = setting;
    }
    // A folder the user named is only read: a missing or different file gives a warning and the
    // replay goes on.
    const char* drive = std::getenv("PC_DRIVE_C");
    if (drive && *drive) {
        for (const auto& [name, text] : s.files) {
            const std::string found = drive_c_file(cfg.drive_c, name);
            if (found.empty() || file_text(found) != text)
                std::fprintf(stderr,
                             "pc: replay: warning: %s in PC_DRIVE_C=%s is not the recorded "
                             "one; the replay may differ\n",
                             name.c_str(), cfg.drive_c.c_str());
        }
        return true;
    }
    // A writable array, because mkdtemp() puts the name it made in place of the X's.
    char tmpl[] = "/tmp/vistrel-replay-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error = std::string("cannot make a folder for drive C: in /tmp (") + std::strerror(errno) +
                "): set PC_DRIVE_C to a folder that holds the recorded files";
        return false;
    }
    // Set before the files are written, so the caller knows the folder even when a write fails.
    temp_drive = tmpl;
    for (const auto& [name, text] : s.files) {
        std::ofstream out(temp_drive + "/" + name, std::ios::binary);
        out << text;
        if (!out) {
            error = "cannot write " + name + " into " + temp_drive;
            return false;
        }
    }
    cfg.drive_c = temp_drive;
    return true;
}

namespace {

// The line events an input came after when recorded: the port of the last one, how many
// bytes the terminal had sent on it and how many deliveries it had taken, with the moments
// of the last of each.
struct InputAnchor {
    std::string port;
    uint64_t sent = 0, sent_t = 0;
    uint64_t delivered = 0, delivered_t = 0;
};

// Hands the recorded inputs to the machine in their recorded order. An input that still waits for
// its line event holds back those behind it.
class ReplayInputs final : public Peripheral {
public:
    // Goes through the session once, keeping running counts for each line, and gives each input a
    // copy of the counts as they stood at that point.
    ReplayInputs(Machine& m, const Session& s) : m_(m) {
        std::map<std::string, InputAnchor> lines;
        std::string last_port;
        for (const SessionEvent& e : s.events) {
            if (e.kind == SessionEvent::Tx || e.kind == SessionEvent::Rx) {
                InputAnchor& a = lines[e.port];
                a.port = e.port;
                if (e.kind == SessionEvent::Tx) {
                    a.sent += e.bytes.size();
                    a.sent_t = e.t;
                } else {
                    ++a.delivered;
                    a.delivered_t = e.t;
                }
                last_port = e.port;
            } else if (e.kind == SessionEvent::Key || e.kind == SessionEvent::Move ||
                       e.kind == SessionEvent::Button) {
                inputs_.push_back(e);
                // A copy, so later events do not move it. Sending 3 bytes at 100, a delivery at
                // 200, 2 more bytes at 300 and then a key at 450 give the key sent 5 at 300 and
                // delivered 1 at 200.
                anchors_.push_back(last_port.empty() ? InputAnchor{} : lines[last_port]);
            }
        }
    }
    uint64_t deadline() const override { return next_ < inputs_.size() ? due(next_) : kNever; }
    void advance(uint64_t now) override {
        // A loop, because several inputs can be due at the same moment.
        while (next_ < inputs_.size() && due(next_) <= now) {
            const SessionEvent& e = inputs_[next_++];
            if (e.kind == SessionEvent::Key) {
                m_.keyboard.push(e.key);
            } else if (!m_.mouse) {
                if (!told_) m_.log.line("replay: the session moves a mouse this machine lacks");
                told_ = true;
            } else if (e.kind == SessionEvent::Move) {
                m_.mouse->move(e.x, e.y);
            } else {
                m_.mouse->button(e.which, e.down);
            }
        }
    }

private:
    // When input `k` may come in this run; kNever while the line event it came after has not
    // happened yet.
    uint64_t due(size_t k) const {
        const SessionEvent& e = inputs_[k];
        const InputAnchor& a = anchors_[k];
        const auto it = a.port.empty() ? progress_by_port().end() : progress_by_port().find(a.port);
        // No line event came before the input, or no progress is registered for its line: the
        // recorded time is used as it is.
        if (it == progress_by_port().end() || !it->second) return e.t;
        // As long after an event of this run as the input came after it when recorded.
        const auto after = [&](uint64_t at, uint64_t recorded_t) {
            // The min() makes the gap 0 rather than letting the unsigned subtraction wrap if the
            // recorded event is later than the input. kNever is passed on without adding to it.
            return at == kNever ? kNever : at + (e.t - std::min(e.t, recorded_t));
        };
        // A count of 0 gives 0, which does not hold the input back.
        const uint64_t sent = a.sent ? after(it->second->sent_at(a.sent), a.sent_t) : 0;
        const uint64_t taken =
            a.delivered ? after(it->second->delivered_at(a.delivered), a.delivered_t) : 0;
        // Both events must have happened, so the later time counts. For the key at 450 above, if
        // the fifth byte goes out at 1000 and the first delivery is taken at 950, the times are
        // 1150 and 1200, and the key comes at 1200.
        return std::max(sent, taken);
    }

    Machine& m_;
    std::vector<SessionEvent> inputs_;
    std::vector<InputAnchor> anchors_; // one for each input
    // The first input not yet handed over.
    size_t next_ = 0;
    bool told_ = false;
};

} // namespace

// The machine gets a bare pointer, so the caller must keep the returned object for as long as the
// machine may call it.
std::unique_ptr<Peripheral> replay_inputs(Machine& m, const Session& s) {
    auto p = std::make_unique<ReplayInputs>(m, s);
    m.attach(p.get());
    return p;
}

int replay_outcome(Machine& m, const Session& s, int code) {
    std::vector<std::string> differ;
    if (replay_verdict().differs) {
        // The run stopped at the difference: its end says nothing more.
        std::fprintf(stderr, "pc: replay: %s: %s\n", s.path.c_str(),
                     replay_verdict().message.c_str());
        return kReplayDiffers;
    }
    if (code != s.end.code)
        differ.push_back("the program ended with " + std::to_string(code) +
                         "; when recorded, with " + std::to_string(s.end.code));
    const std::string digest = screen_digest(m);
    const std::string text = m.video->text_lines();
    // The pixels are compared only when the text agrees, as a text difference tells the reader
    // more than two digests. A session without a digest is held to its text alone.
    if (text != s.end.text)
        differ.push_back("the final screen's text differs; recorded:\n" + s.end.text + "now:\n" +
                         text);
    else if (!s.end.digest.empty() && digest != s.end.digest)
        differ.push_back("the final screen's pixels differ: digest " + digest + ", recorded " +
                         s.end.digest);
    if (differ.empty()) {
        // Machine time is in nanoseconds, hence the division by 1e9.
        std::fprintf(stderr,
                     "pc: replay: %s: the same: exit code %d, screen %s, %.6f s of machine "
                     "time\n",
                     s.path.c_str(), code, digest.c_str(), static_cast<double>(m.now()) / 1e9);
        return 0;
    }
    for (const std::string& d : differ)
        std::fprintf(stderr, "pc: replay: %s: %s\n", s.path.c_str(), d.c_str());
    return kReplayDiffers;
}

} // namespace vpc
