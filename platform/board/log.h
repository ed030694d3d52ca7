// The platform's own log: backends, pty names, errors. Every line begins with "pc: ".
#pragma once
#include <cstdio>
#include <string>

namespace vpc {

class Log {
public:
    // Empty path: standard error, unless `quiet` (the terminal frontend owns the terminal).
    void open(const std::string& path, bool quiet);
    ~Log();
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The log is the host's standard error.
    bool to_stderr() const { return f_ == stderr; }

private:
    FILE* f_ = nullptr;
    bool own_ = false;
};

} // namespace vpc
