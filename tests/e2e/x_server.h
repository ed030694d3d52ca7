// A real X server for the tests that need one (Xvfb on the first free display number), and
// what the tests do with it: find a program's window, read back what a window shows.
//
// The server never outlives the test process (it is told to die with it) and writes nothing
// to the test's output, so a test that fails or crashes cannot leave ctest waiting on a pipe
// the server still holds.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "screen_png.h"

namespace e2e {

class XServer {
public:
    // `screen` as Xvfb takes it ("1024x768x24").
    explicit XServer(const std::string& screen = "1024x768x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // ":N", or empty when the server did not start.
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The title of window `w` as window managers show it: _NET_WM_NAME (UTF-8) where it is set,
// else WM_NAME; "" when it has neither.
std::string window_name(void* display, unsigned long w);
// A text property of window `w` as stored, whatever its type; "" when it has none.
std::string window_property(void* display, unsigned long w, const char* name,
                            std::string* type = nullptr);

// A connection of the test's own to a server. Errors (a window that has just gone) make the
// call fail instead of ending the test process.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool connected() const { return dpy_ != nullptr; }
    void* display() const { return dpy_; }

    // The top-level window (or, with `deep`, any window) whose name begins with `prefix`,
    // and, with `pid`, that names that process as its owner (_NET_WM_PID): a program run
    // again may find the last run's window still there, going; 0 after `timeout_ms`.
    unsigned long find_window(const std::string& prefix, int timeout_ms = 10000, bool deep = false,
                              long pid = 0) const;
    // What window `w` shows now; false when it cannot be read.
    bool grab(unsigned long w, std::vector<Rgb>& px, unsigned& width, unsigned& height) const;
    // Where window `w` is on the screen, and its size.
    bool geometry(unsigned long w, int& x, int& y, unsigned& width, unsigned& height) const;
    // Closes window `w` as a window manager does when its close button is pressed.
    void close_window(unsigned long w) const;

private:
    void* dpy_ = nullptr;
};

} // namespace e2e
