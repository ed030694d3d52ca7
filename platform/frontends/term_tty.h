// The host terminal while the terminal display owns it: raw mode, the alternate screen, the
// cursor and mouse reporting, and everything that gives it back exactly as it was on every
// way out, a fatal signal included (its handler restores the terminal and re-raises).
#pragma once
#include <termios.h>

#include <string>

namespace vpc {

class TermTty {
public:
    // Opens the controlling terminal (a descriptor of its own, non-blocking); false with
    // `why` set when there is none.
    bool open(std::string& why);
    ~TermTty();

    // Saves the terminal's settings and takes it over; leave() gives it back. Both may be
    // called again (a suspend leaves, the resume enters).
    void enter();
    void leave();
    bool entered() const { return entered_; }
    // Takes the terminal again as enter() left it (after a stop and resume from outside,
    // when the shell may have changed its modes meanwhile).
    void reenter();

    int fd() const { return fd_; }
    // Readable when SIGWINCH, SIGTSTP or SIGCONT arrived; take() says which.
    int signal_fd() const;
    struct Signals {
        bool winch = false, tstp = false, cont = false;
    };
    Signals take_signals();

    // The terminal's size in cells (80 x 25 when it will not say), and in pixels (0 x 0 when
    // it will not say).
    void size(unsigned& cols, unsigned& rows, unsigned& width_px, unsigned& height_px) const;
    // Stops the process as Ctrl-Z would in a shell: the terminal is given back first and
    // taken again after SIGCONT.
    void suspend();

private:
    int fd_ = -1;
    bool entered_ = false;
    termios raw_{};
};

} // namespace vpc
