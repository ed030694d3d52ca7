/*
 * Drives the installer through its monitor socket: request lines go out, and JSON replies come
 * back as flags, screen lines and cells. InstallerRun names the socket in the program's
 * environment; run() starts the program and, inside the runner's callback, connects a Monitor,
 * plays the script and waits for the exit.
 */
#include "installer_run.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace e2e {

nlohmann::json Monitor::request(const std::string& line, int timeout_ms) {
    const std::string reply = client_.request(line, timeout_ms);
    // With exceptions off, an empty or broken reply parses to a discarded value; JSON other than
    // an object is turned away too, since value() throws on it.
    nlohmann::json j = nlohmann::json::parse(reply, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {{"ok", false}, {"error", "no reply"}};
    return j;
}

bool Monitor::wait_text(const std::string& text, int ms) {
    // Quoted as JSON, so quotes and newlines stay inside one request line; the extra 5000 ms leave
    // room for the program's own timeout reply.
    nlohmann::json quoted = text;
    return ok("wait text " + quoted.dump(-1, ' ', false) + " " + std::to_string(ms), ms + 5000);
}

std::vector<std::string> Monitor::lines() {
    const auto j = request("screen");
    std::vector<std::string> out;
    if (j.contains("lines"))
        for (const auto& l : j["lines"])
            out.push_back(l.get<std::string>());
    return out;
}

Cell Monitor::cell(int col, int row) {
    const auto j = request("cell " + std::to_string(col) + " " + std::to_string(row));
    if (!j.value("ok", false)) return {};
    return {j.value("char", -1), j.value("attr", -1)};
}

bool Monitor::point_at(int col, int row) {
    // Cells are 8 x 16 pixels: cell (79, 24) gives 636, 392.
    return ok("mouse " + std::to_string(col * 8 + 4) + " " + std::to_string(row * 16 + 8));
}

bool Monitor::click(const char* which) {
    return ok(std::string("button ") + which + " down") &&
           ok(std::string("button ") + which + " up");
}

InstallerRun::InstallerRun() {
    opt.cwd = dir.path();
    opt.env.emplace_back("PC_MONITOR", "unix:" + socket());
}

RunResult InstallerRun::run(const std::function<void(Monitor&)>& script,
                            const std::string& binary) {
    // A copy, so opt stays as the test set it; a during set there is replaced.
    RunOptions o = opt;
    o.during = [&](pid_t pid) {
        Monitor m(socket());
        if (!m.connected()) return;
        script(m);
        // The script may stop early on a failed assertion: the run ends here. A program that
        // has ended already closes the connection, which ends the request at once.
        const auto reply = m.request("wait exit 10000", 15000);
        // A lost connection gives "no reply" and does not kill here; the runner's own time limit
        // still holds.
        if (!reply.value("ok", false) && reply.value("error", "").rfind("timeout", 0) == 0)
            kill(pid, SIGKILL);
    };
    return run_program(binary, o);
}

void write_fake_extractor(const std::string& folder, const std::string& record, int code,
                          const std::string& name) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n"
                           "{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '"
                        << record
                        << "'\n"
                           "echo extractor ran\n"
                           "exit "
                        << code << "\n";
    // The temporary stream was closed at the end of its statement, so the script's text is written
    // out by now.
    chmod(path.c_str(), 0755);
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace e2e
