/*
 * Opens the channels the host talks over and describes each in an OpenLine: its descriptors, a
 * name for messages, and whether line_backlog can be relied on. Listening works in two steps:
 * open_listener or systemd_listener gives one listening socket, and accept_line then takes
 * connections from it. Failures to open come back with a message that mostly says what to try
 * next. The line's data does not pass through here; only its state is asked for or waited on.
 */
#include "tools/host/lines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// Must be called before anything that may change errno, close included.
std::string errno_text() {
    return std::strerror(errno);
}

// Adds the flag to those already set; writing O_NONBLOCK alone would clear the others.
bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string address_text(const sockaddr* sa) {
    char host[NI_MAXHOST], port[NI_MAXSERV];
    const socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getnameinfo(sa, len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    if (sa->sa_family == AF_INET6) return std::string("[") + host + "]:" + port;
    return std::string(host) + ":" + port;
}

// Without this, small writes may be held back until earlier ones are acknowledged. The result is
// ignored, as the line works either way, only slower.
void no_delay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Owns the result of getaddrinfo and frees it on every return. Call resolve once per object, as a
// second call would lose the first list, and do not copy it, as both copies would free the same
// list.
struct AddrList {
    addrinfo* list = nullptr;
    ~AddrList() {
        if (list) freeaddrinfo(list);
    }
    int resolve(const LineChoice& c, int flags) {
        addrinfo hints{};
        // Both IPv4 and IPv6 are asked for, which is why callers walk a list; the port must be a
        // number, not a service name.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = flags | AI_NUMERICSERV;
        return getaddrinfo(c.host.c_str(), c.port.c_str(), &hints, &list);
    }
};

// Returns 0 for a rate not listed. On a port 0 is B0, which means hang up, so callers must stop
// there and not set it.
speed_t termios_speed(int baud) {
    struct Rate {
        int bps;
        speed_t code;
    };
    static const Rate kRates[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},
        {150, B150},       {200, B200},       {300, B300},       {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const Rate& r : kRates)
        if (r.bps == baud) return r.code;
    return 0;
}

} // namespace

bool open_stdio(OpenLine& out, std::string& error) {
    out = OpenLine{};
    out.rfd = 0;
    out.wfd = 1;
    out.owned = false;
    out.peer = "standard input and output";
    // All three must be terminals: with standard error sent elsewhere, a terminal on 0 and 1 is
    // still accepted as the line.
    if (isatty(0) && isatty(1) && isatty(2)) {
        // Started by hand in a shell: the handshake would go to the screen and the person
        // would be taken for a terminal.
        error = "standard input and output are this terminal, not a line to vistrel: let "
                "vistrel start the host (PC_COM1='exec:vistrel-host --demo'), or give --line "
                "listen:7000 and start vistrel with PC_COM1=tcp:127.0.0.1:7000";
        return false;
    }
    // A socket pair (exec:) and a terminal count what the other side has not read yet.
    struct stat st {};
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // Descriptor 1 is asked because the backlog concerns what the host writes. A TCP socket or a
    // pipe there gives false.
    if (fstat(1, &st) == 0 && S_ISSOCK(st.st_mode))
        out.delivery_known =
            getsockname(1, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && ss.ss_family == AF_UNIX;
    else
        out.delivery_known = isatty(1);
    if (!set_nonblocking(0) || !set_nonblocking(1)) {
        error = "cannot use standard input and output as the line (" + errno_text() + ")";
        return false;
    }
    return true;
}

// Tries the addresses in the order the resolver gave and keeps the first that connects.
// delivery_known stays false: TCP's count falls when the other kernel acknowledges bytes, not when
// the program there reads them.
bool open_tcp(const LineChoice& choice, OpenLine& out, std::string& error) {
    out = OpenLine{};
    AddrList ai;
    const int g = ai.resolve(choice, 0);
    if (g != 0) {
        error = "cannot find " + choice.host + " (" + gai_strerror(g) + "): correct tcp:HOST:PORT";
        return false;
    }
    // Ends up holding the last address's failure, the one the message shows.
    std::string why = "no address";
    for (addrinfo* a = ai.list; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = errno_text();
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            why = errno_text();
            close(fd);
            continue;
        }
        no_delay(fd);
        // Only after connect: on a non-blocking socket connect would return at once with
        // EINPROGRESS, which the test above would take for a failure.
        set_nonblocking(fd);
        out.rfd = out.wfd = fd;
        out.peer = address_text(a->ai_addr);
        return true;
    }
    error = "cannot connect to " + choice.host + ":" + choice.port + " (" + why +
            "): start the terminal first, with PC_COM1=listen:" + choice.port;
    return false;
}

bool open_serial(const LineChoice& choice, int baud, bool rtscts, OpenLine& out,
                 std::string& error) {
    out = OpenLine{};
    // Looked up before the port is opened, so a bad rate leaves the device untouched.
    const speed_t speed = termios_speed(baud);
    if (!speed) {
        error = "--baud " + std::to_string(baud) +
                ": not a rate a serial port takes; use 1200, 2400, 4800, 9600 or 19200";
        return false;
    }
    // O_NONBLOCK keeps open from waiting for a carrier signal; O_NOCTTY keeps the port from
    // becoming the host's controlling terminal.
    const int fd = open(choice.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::string hint = "check the device name";
        if (errno == EACCES) hint = "add yourself to the group that owns it (often dialout)";
        if (errno == EBUSY) hint = "another program has it open";
        error = "cannot open " + choice.device + " (" + errno_text() + "): " + hint;
        return false;
    }
    termios t{};
    // Also the test for a terminal device: it fails on a plain file, for example.
    if (tcgetattr(fd, &t) != 0) {
        error = choice.device + " is not a serial port (" + errno_text() + ")";
        close(fd);
        return false;
    }
    // Raw mode turns off echo, line editing, signal characters and newline translation, so that
    // bytes pass unchanged.
    cfmakeraw(&t);
    // Clears what an earlier user of the port may have left: character size, parity, second stop
    // bit, flow control, and dropping the modem lines on close. CLOCAL then ignores the carrier
    // signal, so a cable without that wire works.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (rtscts) t.c_cflag |= CRTSCTS;
    // One byte is enough to make the port readable, with no timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        error = "cannot set " + choice.device + " to " + std::to_string(baud) + " bit/s 8N1 (" +
                errno_text() + ")";
        close(fd);
        return false;
    }
    // Throws away bytes queued before the settings took hold, which may have come at another
    // speed.
    tcflush(fd, TCIOFLUSH);
    out.rfd = out.wfd = fd;
    out.serial = true;
    out.bps = baud;
    // A real port's queue drains at its speed. A pseudo-terminal's is moved on to the other
    // side's buffer at once, whatever that side has read.
    char real[PATH_MAX];
    // realpath follows links, so a link to /dev/pts/3 is recognised too; rfind from position 0 is
    // a test for the prefix. If the path cannot be resolved, the port counts as a real one.
    out.delivery_known =
        !(realpath(choice.device.c_str(), real) && std::string(real).rfind("/dev/pts/", 0) == 0);
    out.peer =
        choice.device + " at " + std::to_string(baud) + " bit/s" + (rtscts ? " with RTS/CTS" : "");
    return true;
}

// Listens on one address only, the first in the list that can be bound; the caller owns the
// descriptor returned.
int open_listener(const LineChoice& choice, std::string& address, std::string& error) {
    AddrList ai;
    const int g = ai.resolve(choice, AI_PASSIVE);
    if (g != 0) {
        error = "cannot find the address " + choice.host + " to listen on (" + gai_strerror(g) +
                "): correct listen:[HOST:]PORT";
        return -1;
    }
    std::string why = "no address";
    for (addrinfo* a = ai.list; a; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            why = errno_text();
            continue;
        }
        // Lets the host bind its port again right after a restart, while connections of the
        // previous run are still in TIME_WAIT.
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
            why = errno_text();
            if (errno == EADDRINUSE) why += ": pick another port, or listen:0 for any free one";
            if (errno == EACCES) why += ": ports below 1024 need privileges, pick another";
            close(fd);
            continue;
        }
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        // Asked of the socket, not taken from the choice, because for port 0 the kernel picks the
        // number at bind.
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        address = address_text(reinterpret_cast<sockaddr*>(&ss));
        return fd;
    }
    error = "cannot listen on " + choice.host + ":" + choice.port + " (" + why + ")";
    return -1;
}

int systemd_listener(std::string& address, std::string& error) {
    // The caller tells "none passed" from a fault by whether this is empty, so text left from
    // before must go.
    error.clear();
    // Taken once, and out of the environment, so that nothing the host starts takes it too.
    const int n = sd_listen_fds(1);
    if (n == 0) return -1;
    if (n < 0) {
        // A negative result is an errno value with its sign turned; errno itself is not used.
        error = std::string("cannot take the sockets systemd passed (") + std::strerror(-n) + ")";
        return -1;
    }
    if (n > 1) {
        error = "systemd passed " + std::to_string(n) +
                " sockets, the host serves on one: give its socket unit one ListenStream=";
        // The descriptors are consecutive from 3, so two sockets are 3 and 4; all are closed, as
        // none is used.
        for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + n; ++fd)
            close(fd);
        return -1;
    }
    const int fd = SD_LISTEN_FDS_START;
    // The final 1 demands a socket that is listening. 0 means no and a negative value an error;
    // both are refused.
    if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
        error = "the socket systemd passed is no listening stream socket: give the socket unit "
                "ListenStream= and Accept=no";
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // accept_line relies on this: on a blocking socket it would wait for a caller where it should
    // return -1.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    address = address_text(reinterpret_cast<sockaddr*>(&ss));
    return fd;
}

// The accepted socket does not inherit the listener's flags on Linux, so both are asked for again.
// On failure `peer` is untouched and errno is still accept4's.
int accept_line(int listen_fd, std::string& peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd =
        accept4(listen_fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    no_delay(fd);
    peer = address_text(reinterpret_cast<sockaddr*>(&ss));
    return fd;
}

// A failed query looks the same as an empty queue, so a 0 means "all taken" only where
// delivery_known is set.
uint64_t line_backlog(int fd) {
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) != 0 || n < 0) return 0;
    return static_cast<uint64_t>(n);
}

// Waits until the output has gone, even on a non-blocking descriptor.
void drain_line(int fd) {
    tcdrain(fd);
}

} // namespace host
