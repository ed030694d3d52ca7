// Where the host's messages go: standard error for people (a live progress line when it is a
// terminal), the log file for everything, with times.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

class Reporter {
public:
    // `log` may be null. `prefix_sessions`: messages name their session (several may run).
    Reporter(bool quiet, bool stderr_is_tty, FILE* log);

    void set_prefix_sessions(bool on) { prefix_sessions_ = on; }
    bool live() const { return live_; }

    // Something a person wants to know: standard error unless quiet, and the log.
    void info(int session, const std::string& text);
    // What a person needs to go on even when quiet (the port a listener took): standard
    // error always, and the log.
    void notice(int session, const std::string& text);
    // Something that went wrong: standard error always, and the log.
    void error(int session, const std::string& text);
    // The detail of the protocol: the log only.
    void detail(int session, const std::string& text);
    // The line of a transfer in progress, redrawn in place on a terminal; nothing elsewhere.
    void progress(const std::string& line);
    // The same as a line of its own, where standard error is no terminal (a pipe, a file):
    // the caller keeps these seldom. Nothing when quiet or live.
    void progress_note(int session, const std::string& line);
    void end_progress();

private:
    void to_stderr(int session, const std::string& text);
    void to_log(int session, const char* kind, const std::string& text);

    bool quiet_;
    bool live_;
    FILE* log_;
    bool prefix_sessions_ = false;
    bool progress_shown_ = false;
};

// 12,345 for 12345.
std::string grouped(uint64_t n);
// A byte rate, as 1.2 kB/s or 115 kB/s.
std::string rate_text(double bytes_per_s);
// A duration, as 0.11 s, 12.3 s or 2 min 5 s.
std::string seconds_text(double s);

} // namespace host
