// vistrel-host: serves pictures to the terminal over a line.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/host/catalog.h"
#include "tools/host/lines.h"
#include "tools/host/options.h"
#include "tools/host/record.h"
#include "tools/host/reporter.h"
#include "tools/host/server.h"
#include "tools/host/session_record.h"

namespace {

using namespace host;

// FILE for one picture, FILE-N before the extension for the Nth of several.
std::string numbered(const std::string& file, size_t n, size_t count) {
    if (count == 1) return file;
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    // The last dot starts an extension only inside the last part of the path and past its first
    // character. In "out/pic.png" the slash is at 3 and the dot at 7, so the name splits there; in
    // "a.d/pic" and "a/.rec" the dot is refused and the number goes at the end.
    const bool has_ext =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = has_ext ? file.substr(0, dot) : file;
    const std::string ext = has_ext ? file.substr(dot) : "";
    return stem + "-" + std::to_string(n + 1) + ext;
}

// The signals that end the host, already blocked, as a descriptor to wait on.
int stop_signals_fd() {
    // This set has to match the one main blocks: a signalfd hands over only signals that are
    // blocked, and one left unblocked would take its default action and end the process at once.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, sig);
    const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    return fd;
}

// --preview and --save-record: each picture made and written, no line. A signal ends it
// between pictures or while one is being made.
int write_files(const Options& opt, Catalog& catalog, Reporter& report) {
    int code = 0;
    const int stop_fd = stop_signals_fd();
    const size_t count = catalog.size();
    for (size_t i = 0; i < count; ++i) {
        const Source& src = catalog.source(i);
        const Catalog::Status status = catalog.wait(i, stop_fd);
        signalfd_siginfo si{};
        // Looked at before the status, so that a wait cut short by a signal is reported as a stop
        // and not as a picture that failed. The descriptor is non-blocking: with no signal pending
        // the read returns -1 and the loop goes on.
        if (read(stop_fd, &si, sizeof si) == sizeof si) {
            const int sig = static_cast<int>(si.ssi_signo);
            report.error(0, "stopped by signal " + std::to_string(sig) + " (" + strsignal(sig) +
                                "): " + std::to_string(i) + " of " + std::to_string(count) +
                                " pictures done");
            close(stop_fd);
            // The shell's convention for an end by signal: SIGINT, number 2, gives 130.
            return 128 + sig;
        }
        if (status != Catalog::Status::Ready) {
            report.error(0, "cannot show " + (src.path.empty() ? src.name : src.path) + ": " +
                                catalog.error(i));
            code = 1;
            continue;
        }
        const Record& rec = *catalog.record(i);
        if (!opt.save_record.empty()) {
            // The number comes from the place in the catalog, so a picture that failed leaves a
            // gap: when the second of three cannot be shown, FILE-1 and FILE-3 are written.
            const std::string path = numbered(opt.save_record, i, count);
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(rec.bytes.data()),
                      static_cast<std::streamsize>(rec.bytes.size()));
            if (!out) {
                report.error(0, "cannot write " + path);
                code = 1;
                continue;
            }
            report.info(0, "\"" + src.name + "\": record of " + grouped(rec.bytes.size()) +
                               " bytes (" + std::to_string(rec.rows) + " rows) in " + path);
        }
        if (!opt.preview.empty()) {
            const std::string path = numbered(opt.preview, i, count);
            IndexedPicture pic;
            std::string error;
            // The preview is made from the record's own bytes, parsed back, and not from the
            // source picture, so it shows what the record really holds.
            if (!parse_record(rec.bytes, pic, error) || !write_preview(pic, path, error)) {
                report.error(0, error);
                code = 1;
                continue;
            }
            report.info(0, "\"" + src.name + "\": preview in " + path);
        }
    }
    close(stop_fd);
    return code;
}

// Before the host serves, each file is checked from its kind, size and header, so that no
// session meets one that cannot be a picture: it is named with the reason and passed over.
// False when nothing is left to show.
bool check_files(Catalog& catalog, Reporter& report) {
    size_t showable = 0;
    std::map<std::string, std::pair<size_t, size_t>> folders; // files, refused
    for (size_t i = 0; i < catalog.size(); ++i) {
        const Source& src = catalog.source(i);
        if (src.demo >= 0) {
            ++showable;
            continue;
        }
        std::string why;
        const bool fit = check_image_file(src.path, why);
        if (!src.folder.empty()) {
            ++folders[src.folder].first;
            if (!fit) ++folders[src.folder].second;
        }
        if (fit) {
            ++showable;
            continue;
        }
        report.error(0, "cannot show " + src.path + ": " + why + "; passed over");
        catalog.refuse(i, why);
    }
    // A folder is named only when all its files were refused: 4 of 4 is reported here, 3 of 4 is
    // not, though each refused file has had its own message above. A folder that gave no source
    // has no entry and is not mentioned.
    for (const auto& [folder, n] : folders)
        if (n.first == n.second)
            report.error(0, "the folder " + folder + " holds no image the host can show");
    if (showable == 0) {
        report.error(0, "no pictures to serve: none of the files given can be shown");
        return false;
    }
    return true;
}

// Opens the line the options name and hands it to the server, whose exit code it returns. A line
// that cannot be opened breaks out of the switch with the reason in `error`, so that all kinds
// share the report and the code 2 at the end.
int serve_line(const Options& opt, Server& server, Reporter& report) {
    std::string error;
    OpenLine line;
    switch (opt.line.kind) {
    case LineKind::Stdio:
        if (!open_stdio(line, error)) break;
        return server.serve_one(line);
    case LineKind::Tcp:
        if (!open_tcp(opt.line, line, error)) break;
        return server.serve_one(line);
    case LineKind::Serial:
        if (!open_serial(opt.line, opt.baud, opt.rtscts, line, error)) break;
        return server.serve_one(line);
    case LineKind::Listen: {
        // Started by systemd with a socket, the host serves on that one.
        std::string address;
        int fd = systemd_listener(address, error);
        const bool from_systemd = fd >= 0;
        // No descriptor has two meanings here, told apart by `error`: with a message, taking
        // systemd's socket failed and the host gives up; with none, it opens its own listener from
        // the options.
        if (!from_systemd && !error.empty()) break;
        if (!from_systemd) fd = open_listener(opt.line, address, error);
        if (fd < 0) break;
        // Said even with --quiet: with port 0 it is the only way to learn the port.
        report.notice(0, "listening on " + address + " for terminals (PC_COM1=tcp:" + address +
                             ")" + (from_systemd ? ", on the socket systemd passed" : ""));
        const int code = server.serve_all(fd);
        close(fd);
        return code;
    }
    }
    report.error(0, error);
    return 2;
}

int serve(const Options& opt, Catalog& catalog, Reporter& report) {
    Server server(opt, catalog, report);
    HostRecording recording;
    if (!opt.record.empty()) {
        std::string error;
        // Opened before the line, so that a recording that cannot be opened ends the host with 2
        // before it meets a terminal. Without --line the choice's text is empty although its kind
        // is Stdio, hence the name filled in here.
        if (!recording.open(opt.record, opt.line.text.empty() ? "stdio" : opt.line.text, now_ns(),
                            error)) {
            report.error(0, error);
            return 2;
        }
        server.set_recording(&recording);
    }
    const int code = serve_line(opt, server, report);
    if (!opt.record.empty()) {
        recording.end(code, now_ns());
        // A recording that failed is reported, but the exit code stays the one that serving
        // returned.
        if (recording.take_failure_news()) report.error(0, recording.failure());
    }
    return code;
}

// Room for a descriptor per session and a few more.
void raise_file_limit() {
    // A process may raise its soft limit up to the hard one without privilege. If either call
    // fails, the host runs on with the limit it has.
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

} // namespace

// Goes from the command line to the sources to the work, and returns 2 when a step on the way
// fails. Until the Reporter exists, messages go straight to standard error, so --quiet does not
// hold back the warnings about sources.
int main(int argc, char** argv) {
    // Blocked before any thread starts, so that only the event loop takes them.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a pipe or socket whose reader has gone then fails with EPIPE, where the default
    // action would end the whole process.
    signal(SIGPIPE, SIG_IGN);

    Options opt;
    std::string error;
    if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), opt, error)) {
        std::fprintf(stderr, "vistrel-host: %s\n", error.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(usage_text(), stdout);
        return 0;
    }
    if (opt.version) {
        std::fputs(version_text(), stdout);
        return 0;
    }
    std::vector<Source> sources;
    std::vector<std::string> warnings;
    if (!collect_sources(opt, sources, warnings, error)) {
        std::fprintf(stderr, "vistrel-host: %s\n", error.c_str());
        return 2;
    }
    for (const std::string& w : warnings)
        std::fprintf(stderr, "vistrel-host: %s\n", w.c_str());
    if (opt.list) {
        // What would be served: a file that cannot be read is named on standard error and
        // left out, as serving would pass it over.
        for (const Source& s : sources) {
            if (!s.path.empty()) {
                // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
                const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                if (fd < 0) {
                    std::fprintf(stderr, "vistrel-host: cannot read %s (%s); passed over\n",
                                 s.path.c_str(), std::strerror(errno));
                    continue;
                }
                ::close(fd);
            }
            std::printf("%s\n", s.path.empty() ? s.name.c_str() : s.path.c_str());
        }
        return 0;
    }
    FILE* log = nullptr;
    if (!opt.log_file.empty()) {
        log = std::fopen(opt.log_file.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "vistrel-host: cannot write the log %s (%s)\n",
                         opt.log_file.c_str(), std::strerror(errno));
            return 2;
        }
    }
    raise_file_limit();
    int code = 0;
    try {
        // The Reporter and the Catalog live inside the try block, so both are destroyed before the
        // log is closed below, also when an exception ends the work.
        Reporter report(opt.quiet, isatty(2) == 1, log);
        Catalog catalog(std::move(sources), opt.framing);
        // Writing files takes precedence over any line given. It goes without check_files because
        // write_files itself reports each picture it cannot show.
        if (!opt.preview.empty() || !opt.save_record.empty())
            code = write_files(opt, catalog, report);
        else if (!check_files(catalog, report))
            code = 2;
        else
            code = serve(opt, catalog, report);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vistrel-host: internal error: %s\n", e.what());
        code = 70;
    }
    if (log) std::fclose(log);
    return code;
}
