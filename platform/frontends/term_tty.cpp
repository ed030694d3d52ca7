#include "platform/frontends/term_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vpc {

namespace {
// What the fatal-signal handler needs, in plain statics: it may run at any moment.
volatile sig_atomic_t g_active = 0;
int g_fd = -1;
termios g_saved{};
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_winch = 0, g_tstp = 0, g_cont = 0;

// The window title is pushed on the terminal's title stack first and popped last: a query
// the display sends may land in the title where the terminal takes it as one (tmux sets the
// pane's title from an APC string, the kitty graphics query's form).
constexpr char kPushTitle[] = "\x1b[22;0t";
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr char kLeave[] =
    "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[?25h\x1b[?1049l\x1b[23;0t";

constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction g_old_fatal[sizeof kFatal / sizeof kFatal[0]];
struct sigaction g_old_winch, g_old_tstp, g_old_cont;

// Writes all of `s` to the terminal, waiting for it a bounded time (the terminal may be a
// slow line; a vanished one fails at once).
void write_all(int fd, const char* s, size_t n) {
    int tries = 0;
    while (n > 0 && tries < 50) {
        const ssize_t w = ::write(fd, s, n);
        if (w > 0) {
            s += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
        ++tries;
    }
}

// Async-signal-safe: a write and a tcsetattr.
void give_back() {
    if (!g_active) return;
    g_active = 0;
    write_all(g_fd, kLeave, sizeof kLeave - 1);
    tcsetattr(g_fd, TCSADRAIN, &g_saved);
}

void on_fatal(int sig) {
    give_back();
    for (size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i)
        if (kFatal[i] == sig) sigaction(sig, &g_old_fatal[i], nullptr);
    raise(sig);
}

void on_job_signal(int sig) {
    if (sig == SIGWINCH) g_winch = 1;
    if (sig == SIGTSTP) g_tstp = 1;
    if (sig == SIGCONT) g_cont = 1;
    if (g_pipe[1] >= 0) {
        const int saved = errno;
        const char b = 1;
        (void)!::write(g_pipe[1], &b, 1);
        errno = saved;
    }
}

void install_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_fatal;
    sa.sa_flags = SA_NODEFER | SA_RESETHAND;
    for (size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i)
        sigaction(kFatal[i], &sa, &g_old_fatal[i]);
    sa.sa_handler = on_job_signal;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &g_old_winch);
    sigaction(SIGTSTP, &sa, &g_old_tstp);
    sigaction(SIGCONT, &sa, &g_old_cont);
}

void remove_handlers() {
    for (size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i)
        sigaction(kFatal[i], &g_old_fatal[i], nullptr);
    sigaction(SIGWINCH, &g_old_winch, nullptr);
    sigaction(SIGTSTP, &g_old_tstp, nullptr);
    sigaction(SIGCONT, &g_old_cont, nullptr);
}
} // namespace

bool TermTty::open(std::string& why) {
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        why = std::string("no controlling terminal (/dev/tty: ") + std::strerror(errno) + ")";
        return false;
    }
    termios t{};
    if (tcgetattr(fd_, &t) != 0) {
        why = std::string("/dev/tty is not a terminal: ") + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
    install_handlers();
    return true;
}

TermTty::~TermTty() {
    leave();
    if (fd_ >= 0) {
        remove_handlers();
        ::close(fd_);
    }
}

int TermTty::signal_fd() const {
    return g_pipe[0];
}

TermTty::Signals TermTty::take_signals() {
    char drain[64];
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], drain, sizeof drain) > 0) {
    }
    Signals s;
    s.winch = g_winch;
    s.tstp = g_tstp;
    s.cont = g_cont;
    g_winch = 0;
    g_tstp = 0;
    g_cont = 0;
    return s;
}

void TermTty::enter() {
    if (fd_ < 0 || entered_) return;
    termios saved{};
    if (tcgetattr(fd_, &saved) != 0) return;
    termios raw = saved;
    // Raw as cfmakeraw, so Ctrl-C and Ctrl-Z reach the program as keys; output processing
    // goes too, so the screen's escape sequences go out as written.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_ = raw;
    g_fd = fd_;
    g_saved = saved;
    g_active = 1;
    entered_ = true;
    tcsetattr(fd_, TCSADRAIN, &raw_);
    write_all(fd_, kPushTitle, sizeof kPushTitle - 1);
    write_all(fd_, kEnter, sizeof kEnter - 1);
}

void TermTty::reenter() {
    if (!entered_) return;
    tcsetattr(fd_, TCSADRAIN, &raw_);
    write_all(fd_, kEnter, sizeof kEnter - 1);
}

void TermTty::leave() {
    if (!entered_) return;
    entered_ = false;
    give_back();
}

void TermTty::size(unsigned& cols, unsigned& rows, unsigned& width_px, unsigned& height_px) const {
    winsize ws{};
    if (fd_ >= 0 && ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
        width_px = ws.ws_xpixel;
        height_px = ws.ws_ypixel;
    } else {
        cols = 80;
        rows = 25;
        width_px = height_px = 0;
    }
}

void TermTty::suspend() {
    leave();
    // SIGSTOP, not SIGTSTP: a process group the shell does not control (a script's) would
    // have SIGTSTP discarded.
    raise(SIGSTOP);
    enter();
}

} // namespace vpc
