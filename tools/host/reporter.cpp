/*
 * Sends each message to standard error, the log or both, as the quiet and live flags set at
 * construction allow. The message methods share to_stderr() and to_log(), which add prefixes and
 * times and flush after each message. progress() leaves an unfinished line on the terminal and
 * marks it in progress_shown_; to_stderr() clears it through end_progress() first, so a message
 * starts on a clean row. The functions at the end turn numbers into text.
 */
#include "tools/host/reporter.h"

#include <sys/time.h>

#include <cmath>
#include <ctime>

namespace host {

Reporter::Reporter(bool quiet, bool stderr_is_tty, FILE* log)
    : quiet_(quiet), live_(stderr_is_tty && !quiet), log_(log) {}

void Reporter::info(int session, const std::string& text) {
    if (!quiet_) to_stderr(session, text);
    to_log(session, "", text);
}

void Reporter::notice(int session, const std::string& text) {
    to_stderr(session, text);
    to_log(session, "", text);
}

void Reporter::progress_note(int session, const std::string& line) {
    if (quiet_ || live_) return;
    to_stderr(session, line);
}

void Reporter::error(int session, const std::string& text) {
    to_stderr(session, text);
    to_log(session, "error: ", text);
}

void Reporter::detail(int session, const std::string& text) {
    to_log(session, "", text);
}

void Reporter::progress(const std::string& line) {
    if (!live_) return;
    // No newline: the cursor stays on the row, and erasing it first leaves nothing of a longer
    // line before.
    std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
    std::fflush(stderr);
    progress_shown_ = true;
}

void Reporter::end_progress() {
    if (!progress_shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    progress_shown_ = false;
}

void Reporter::to_stderr(int session, const std::string& text) {
    end_progress();
    // Session 0 stands for the host itself and gets no number.
    if (prefix_sessions_ && session > 0)
        std::fprintf(stderr, "vistrel-host: session %d: %s\n", session, text.c_str());
    else
        std::fprintf(stderr, "vistrel-host: %s\n", text.c_str());
    std::fflush(stderr);
}

void Reporter::to_log(int session, const char* kind, const std::string& text) {
    if (!log_) return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    if (session > 0)
        std::fprintf(log_, "%s.%03ld session %d: %s%s\n", when,
                     static_cast<long>(tv.tv_usec / 1000), session, kind, text.c_str());
    else
        std::fprintf(log_, "%s.%03ld %s%s\n", when, static_cast<long>(tv.tv_usec / 1000), kind,
                     text.c_str());
    std::fflush(log_);
}

std::string grouped(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three: in 12345 at i = 2.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string rate_text(double bytes_per_s) {
    char buf[32];
    // Thousands, not 1024s: 115200 gives 115 kB/s.
    const double k = bytes_per_s / 1000;
    if (k < 10)
        std::snprintf(buf, sizeof buf, "%.1f kB/s", k);
    else
        std::snprintf(buf, sizeof buf, "%.0f kB/s", k);
    return buf;
}

std::string seconds_text(double s) {
    char buf[32];
    // Minutes and seconds are cut, not rounded: 125.9 gives 2 min 5 s.
    if (s < 10)
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    else if (s < 60)
        std::snprintf(buf, sizeof buf, "%.1f s", s);
    else
        std::snprintf(buf, sizeof buf, "%d min %d s", static_cast<int>(s / 60),
                      static_cast<int>(std::fmod(s, 60)));
    return buf;
}

} // namespace host
