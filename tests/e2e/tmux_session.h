// A program run in a real terminal: a tmux server of its own with one pane of a given size,
// a shell script in that pane, and the pane's screen and keyboard through tmux's commands.
#pragma once
#include <string>
#include <vector>

namespace e2e {

// Runs `argv` (no shell), returns its standard output; `code` gets its exit status.
std::string run_capture(const std::vector<std::string>& argv, int* code = nullptr);

class TmuxSession {
public:
    // Starts `script` (a file run with /bin/sh) in a pane of cols x rows.
    TmuxSession(const std::string& script, unsigned cols, unsigned rows);
    ~TmuxSession();
    bool started() const { return started_; }

    // The pane's text (with -e: its colours as SGR sequences too).
    std::string capture(bool escapes = false) const;
    // Waits (bounded) until the pane shows `text` (with `escapes`, in capture(true)).
    bool wait_for(const std::string& text, int timeout_ms = 10000, bool escapes = false) const;
    // tmux send-keys with these key names (or, with `literal`, characters).
    void send_keys(const std::vector<std::string>& keys, bool literal = false) const;
    // Any other tmux command on this server (its output).
    std::string command(const std::vector<std::string>& args) const;

private:
    std::string socket_;
    bool started_ = false;
};

// Waits (bounded) until `path` exists and is not empty; its content, or "" on time-out.
std::string wait_file(const std::string& path, int timeout_ms = 15000);

} // namespace e2e
