// The platform's own log: backends, pty names, errors. Every line begins with "pc: ".
//
// While a display owns the host terminal, what would go to standard error (the log's lines,
// the program's standard error) is held and written out, in order, once the terminal is
// given back.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace vpc {

class Log {
public:
    // Empty path: standard error.
    void open(const std::string& path);
    ~Log();
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The log is the host's standard error.
    bool to_stderr() const { return f_ == stderr; }

    // Bytes for the host's standard error (the program's own standard error, a last error
    // message): written at once, or held while the terminal is held.
    void to_host_stderr(const char* data, size_t n);
    // The display takes the terminal: standard error is held from now on.
    void hold();
    // The terminal is back: what was held is written out.
    void release();
    bool holding() const { return holding_; }

private:
    FILE* f_ = nullptr;
    bool own_ = false;
    bool holding_ = false;
    std::string held_;
};

} // namespace vpc
