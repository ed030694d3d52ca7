#include "platform/board/log.h"

#include <cstdarg>

namespace vpc {

void Log::open(const std::string& path, bool quiet) {
    if (!path.empty()) {
        f_ = std::fopen(path.c_str(), "a");
        if (f_) {
            own_ = true;
            setvbuf(f_, nullptr, _IOLBF, 0);
            return;
        }
        std::fprintf(stderr, "pc: cannot open PC_LOG file %s; logging to standard error\n",
                     path.c_str());
    }
    f_ = quiet ? nullptr : stderr;
}

Log::~Log() {
    if (own_ && f_) std::fclose(f_);
}

void Log::line(const char* fmt, ...) {
    if (!f_) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::fprintf(f_, "pc: %s\n", buf);
}

} // namespace vpc
