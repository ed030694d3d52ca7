// A DOS child program: a host executable started directly (never through a shell), with its
// arguments, environment and folder, standard input empty, standard output and error read
// through pipes as it writes them. The machine polls the pipes and the process's descriptor
// while DOS waits for the child, so the program's interrupts, the monitor and the displays go
// on meanwhile, and the machine sleeps until the child writes or ends.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/board/peripheral.h"

namespace vpc {

class Machine;

class ChildProgram final : public Peripheral {
public:
    explicit ChildProgram(Machine& m) : m_(m) {}
    // A child still running when its machine lets go of it (the program ended meanwhile) is
    // hung up on, then terminated, and reaped without blocking for long.
    ~ChildProgram() override;
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts `path` with `argv` (argv[0] first) and `env` ("NAME=value") in `folder`. 0, or the
    // errno of the failure (the file could not be executed, no memory, no process).
    int start(const std::string& path, const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const std::string& folder);

    // True once the child has ended and what it had written before is read.
    bool finished() const { return exited_; }
    // How it ended: the exit code, or the signal that ended it.
    bool signalled() const { return signalled_; }
    int code() const { return code_; }

    // What it wrote since the last call, on standard output or standard error.
    std::string take_output(bool is_stderr);

    void advance(uint64_t now) override;
    void want_fds(std::vector<pollfd>& out) override;
    void on_fd(const pollfd& p) override;
    uint64_t deadline() const override;

private:
    void pump(int& fd, std::string& into);
    void reap(bool wait);

    Machine& m_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1, pidfd_ = -1;
    bool exited_ = false;
    bool signalled_ = false;
    int code_ = 0;
    std::string out_text_, err_text_;
};

} // namespace vpc
