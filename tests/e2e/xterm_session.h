// A real terminal emulator on a test's X server: xterm running a shell script, as a VT340
// (sixel graphics, 256 colour registers) with the fixed font of the server.
#pragma once
#include <sys/types.h>

#include <string>

namespace e2e {

class XtermSession {
public:
    // `title` names the window (XClient::find_window finds it by that).
    XtermSession(const std::string& display, const std::string& script, unsigned cols,
                 unsigned rows, const std::string& title);
    // Ends xterm if it still runs.
    ~XtermSession();
    XtermSession(const XtermSession&) = delete;
    XtermSession& operator=(const XtermSession&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

} // namespace e2e
