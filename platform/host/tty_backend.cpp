// A real serial device (/dev/...): speed, framing, DTR and RTS follow the UART's registers;
// DCD, CTS, DSR and RI are the device's own. It is opened without hang-up on close and drained
// at the end, so the program never hangs up the modem by closing the device.
//
// The modem lines are watched on a helper thread that waits in TIOCMIWAIT (or, where the
// driver cannot wait, reads them every 10 ms) and wakes the program thread through an
// eventfd; the program thread then reads them with TIOCMGET. A device without modem lines
// (a pty standing in for one, some adapters) reports DCD, CTS and DSR on while it is open and
// RI off. Parity and framing errors and breaks reach the UART through the terminal driver's
// marking (PARMRK): FF 00 xx is a character with an error, FF 00 00 a break, FF FF a real FFh.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/fd_line.h"

namespace vpc {

namespace {

constexpr int kModemMask = TIOCM_CD | TIOCM_CTS | TIOCM_DSR | TIOCM_RNG;
constexpr int kWakeSignal = SIGURG;

struct Speed {
    uint32_t bps;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{50, B50},         {75, B75},        {110, B110},     {134, B134},
                             {150, B150},       {200, B200},      {300, B300},     {600, B600},
                             {1200, B1200},     {1800, B1800},    {2400, B2400},   {4800, B4800},
                             {9600, B9600},     {19200, B19200},  {38400, B38400}, {57600, B57600},
                             {115200, B115200}, {230400, B230400}};

// The standard speed nearest to `bps` (by ratio).
const Speed& nearest_speed(uint32_t bps) {
    const Speed* best = &kSpeeds[0];
    double best_d = 1e9;
    for (const Speed& s : kSpeeds) {
        const double d = std::fabs(std::log(static_cast<double>(s.bps) / bps));
        if (d < best_d) {
            best_d = d;
            best = &s;
        }
    }
    return *best;
}

void on_wake_signal(int) {}

// The signal that interrupts the helper's TIOCMIWAIT at the end: a handler without SA_RESTART,
// installed once unless the signal is already in use.
void install_wake_signal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old {};
        sigaction(kWakeSignal, nullptr, &old);
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
        struct sigaction sa {};
        sa.sa_handler = on_wake_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(kWakeSignal, &sa, nullptr);
    });
}

// What the helper thread shares with the program thread. The helper owns its own copies of
// both descriptors, so that it may outlive the backend if it cannot be woken.
struct Watch {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    int dev = -1;
    int wake = -1;
};

void watch_lines(std::shared_ptr<Watch> w) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, kWakeSignal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    const uint64_t one = 1;
    bool can_wait = true;
    int last = -1;
    while (!w->stop) {
        if (can_wait) {
            if (ioctl(w->dev, TIOCMIWAIT, kModemMask) == 0) {
                (void)!::write(w->wake, &one, sizeof one);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == EINVAL || errno == ENOTTY || errno == ENOSYS) {
                can_wait = false;
                continue;
            }
            (void)!::write(w->wake, &one, sizeof one); // the device is gone: the program finds out
            break;
        }
        int bits = 0;
        if (ioctl(w->dev, TIOCMGET, &bits) != 0) {
            (void)!::write(w->wake, &one, sizeof one);
            break;
        }
        if ((bits & kModemMask) != last) {
            last = bits & kModemMask;
            (void)!::write(w->wake, &one, sizeof one);
        }
        poll(nullptr, 0, 10);
    }
    ::close(w->dev);
    ::close(w->wake);
    w->done = true;
}

class TtyLine final : public FdLine {
public:
    TtyLine(const LineSpec& spec, LineContext ctx, std::string path)
        : FdLine(spec, std::move(ctx), false), path_(std::move(path)) {}
    ~TtyLine() override { stop_watcher(); }

    void start(const Hold&) override {
        const std::string& path = path_;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            std::string hint = "check the device";
            if (err == ENOENT) hint = "no such device: check the path (ls /dev/ttyS* /dev/ttyUSB*)";
            if (err == EACCES) hint = "add yourself to the group that owns it (often dialout)";
            if (err == EBUSY) hint = "another program has it open";
            fail("cannot open " + path + " (" + std::strerror(err) + "): " + hint);
        }
        adopt(fd);
        if (!isatty(fd_))
            fail(path + " is not a serial device: give one such as /dev/ttyS0 or /dev/ttyUSB0");
        ioctl(fd_, TIOCEXCL);
        termios t{};
        if (tcgetattr(fd_, &t) != 0)
            fail("cannot read the settings of " + path + " (" + std::strerror(errno) + ")");
        cfmakeraw(&t);
        // No hang-up on close, no modem control by the kernel (the program reads DCD itself),
        // no flow control but the program's own.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(HUPCL | CRTSCTS);
        t.c_iflag &= ~(IXON | IXOFF | IXANY | IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP);
        t.c_iflag |= PARMRK;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (tcsetattr(fd_, TCSANOW, &t) != 0)
            fail("cannot set up " + path + " (" + std::strerror(errno) + ")");
        present_ = reading_ = writing_ = true;
        int bits = 0;
        modem_ = ioctl(fd_, TIOCMGET, &bits) == 0;
        if (modem_) {
            lines_ = from_bits(bits);
            start_watcher();
            note("opened %s", path.c_str());
        } else {
            lines_ = {true, true, true, false};
            note("opened %s; it reports no modem lines (%s): DCD, CTS and DSR read as on, RI "
                 "as off",
                 path.c_str(), std::strerror(errno));
        }
    }

    void set_line_params(const LineParams& p) override {
        if (!present_ || (have_params_ && p == params_)) return;
        const bool first = !have_params_;
        const LineParams before = params_;
        params_ = p;
        have_params_ = true;
        if (first || p.send_break != before.send_break)
            ioctl(fd_, p.send_break ? TIOCSBRK : TIOCCBRK);
        if (!first && p.bps == before.bps && p.data_bits == before.data_bits &&
            p.parity == before.parity && p.stop_bits == before.stop_bits)
            return;
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return;
        if (p.bps) {
            const Speed& s = nearest_speed(p.bps);
            if (s.bps != p.bps)
                note("%u bit/s is not a speed the device takes: using %u", p.bps, s.bps);
            cfsetispeed(&t, s.code);
            cfsetospeed(&t, s.code);
        }
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        t.c_cflag |= p.data_bits <= 5 ? CS5 : p.data_bits == 6 ? CS6 : p.data_bits == 7 ? CS7 : CS8;
        switch (p.parity) {
        case 'O':
            t.c_cflag |= PARENB | PARODD;
            break;
        case 'E':
            t.c_cflag |= PARENB;
            break;
        case 'M':
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case 'S':
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
        }
        if (p.stop_bits >= 2) t.c_cflag |= CSTOPB;
        parity_ = p.parity != 'N';
        if (parity_)
            t.c_iflag |= INPCK;
        else
            t.c_iflag &= ~INPCK;
        if (tcsetattr(fd_, TCSANOW, &t) != 0)
            note("cannot set %u bit/s %d%c%d on %s (%s)", p.bps, p.data_bits, p.parity, p.stop_bits,
                 path_.c_str(), std::strerror(errno));
    }

    void want_fds(std::vector<pollfd>& out, bool room) override {
        FdLine::want_fds(out, room);
        if (wake_.fd >= 0 && present_) out.push_back(pollfd{wake_.fd, POLLIN, 0});
    }

    void on_fd(const pollfd& p) override {
        if (p.fd < 0) return;
        if (p.fd != wake_.fd) {
            FdLine::on_fd(p);
            return;
        }
        uint64_t count = 0;
        (void)!::read(wake_.fd, &count, sizeof count);
        int bits = 0;
        if (!present_) return;
        if (ioctl(fd_, TIOCMGET, &bits) == 0)
            lines_ = from_bits(bits);
        else if (errno == EIO || errno == ENODEV || errno == ENXIO)
            device_gone(errno);
    }

    bool is_device() const override { return true; }
    std::string address() const override { return path_; }

protected:
    ModemLines do_lines() override { return lines_; }

    void do_set_dtr_rts(bool dtr, bool rts) override {
        if (!present_) return;
        const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        const int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        bool ok = true;
        if (on) ok = ioctl(fd_, TIOCMBIS, &on) == 0;
        if (off && ok) ok = ioctl(fd_, TIOCMBIC, &off) == 0;
        if (!ok && !dtr_rts_failed_)
            note("%s does not take DTR and RTS (%s)", path_.c_str(), std::strerror(errno));
        dtr_rts_failed_ = dtr_rts_failed_ || !ok;
    }

    size_t decode(const uint8_t* raw, size_t n, RxByte* out) override {
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = raw[i];
            switch (mark_) {
            case 0:
                if (c == 0xff)
                    mark_ = 1;
                else
                    out[k++] = RxByte{c, 0};
                break;
            case 1:
                mark_ = c == 0 ? 2 : 0;
                if (c != 0) out[k++] = RxByte{c, 0}; // FF FF: a real FFh
                break;
            default:
                mark_ = 0;
                if (c == 0)
                    out[k++] = RxByte{0, kRxBreak};
                else
                    out[k++] = RxByte{c, static_cast<uint8_t>(parity_ ? kRxParity : kRxFraming)};
                break;
            }
        }
        return k;
    }

    void input_ended(int err) override { device_gone(err); }
    void output_failed(int err) override { device_gone(err); }

    void do_finish(uint64_t max_ns) override {
        if (fd_ < 0) return;
        const uint64_t until = host_monotonic_ns() + max_ns;
        if (present_) flush_output(until);
        if (present_) {
            // Wait for the kernel's queue without blocking past the bound, then for the last
            // characters; what cannot go out is flushed so that close does not wait for it.
            int queued = 0;
            while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && poll_ms_until(until) > 0)
                poll(nullptr, 0, 5);
            if (queued > 0) {
                note("%d bytes could not be sent to %s at the end", queued, path_.c_str());
                tcflush(fd_, TCOFLUSH);
            } else {
                tcdrain(fd_);
            }
        }
        stop_watcher();
        close_line(); // HUPCL is clear: DTR stays as the program left it
        present_ = false;
    }

private:
    static ModemLines from_bits(int b) {
        return {(b & TIOCM_CD) != 0, (b & TIOCM_CTS) != 0, (b & TIOCM_DSR) != 0,
                (b & TIOCM_RNG) != 0};
    }

    void device_gone(int err) {
        if (present_)
            note("carrier off: %s %s", path_.c_str(),
                 err ? (std::string("failed: ") + std::strerror(err) + " (unplugged?)").c_str()
                     : "hung up");
        present_ = false;
        reading_ = false;
        writing_ = false;
        lines_ = {};
        discard_output();
    }

    void start_watcher() {
        install_wake_signal();
        wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (wake_.fd < 0) return;
        auto w = std::make_shared<Watch>();
        w->dev = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
        w->wake = fcntl(wake_.fd, F_DUPFD_CLOEXEC, 3);
        if (w->dev < 0 || w->wake < 0) {
            if (w->dev >= 0) ::close(w->dev);
            if (w->wake >= 0) ::close(w->wake);
            wake_.reset();
            return;
        }
        // The helper takes no process signal but the one that wakes it.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        watch_ = w;
        watcher_ = std::thread(watch_lines, w);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    void stop_watcher() {
        if (!watcher_.joinable()) return;
        watch_->stop = true;
        const uint64_t until = host_monotonic_ns() + 200'000'000;
        while (!watch_->done && poll_ms_until(until) > 0) {
            pthread_kill(watcher_.native_handle(), kWakeSignal);
            poll(nullptr, 0, 2);
        }
        if (watch_->done)
            watcher_.join();
        else
            watcher_.detach(); // stuck in the driver: it ends with the process
        watch_.reset();
        wake_.reset();
    }

    bool present_ = false;
    bool modem_ = false;
    bool parity_ = false;
    bool have_params_ = false;
    bool dtr_rts_failed_ = false;
    int mark_ = 0; // PARMRK decoding: 1 after FF, 2 after FF 00
    const std::string path_;
    LineParams params_{};
    ModemLines lines_{};
    UniqueFd wake_;
    std::shared_ptr<Watch> watch_;
    std::thread watcher_;
};

} // namespace

namespace {
// The device's path.
struct DeviceOptions final : BackendOptions {
    std::string path;
    std::string summary() const override { return "device " + path; }
};
} // namespace

const LineKind& tty_line_kind() {
    static const LineKind kind = {
        .name = "tty",
        .synopsis = "/dev/DEVICE",
        .prefix = "/dev/",
        .device = true,
        .example = "/dev/ttyS0",
        .example_what = "a real serial port",
        .parse =
            [](const std::string& target, const std::vector<std::string>&,
               std::shared_ptr<const BackendOptions>& out, std::string& error) {
                if (target.empty()) {
                    error = "a device needs its name after /dev/, as in /dev/ttyS0 or /dev/ttyUSB0";
                    return false;
                }
                auto o = std::make_shared<DeviceOptions>();
                o->path = "/dev/" + target;
                out = std::move(o);
                return true;
            },
        .make = [](const LineSpec& spec, const LineContext& ctx) -> std::unique_ptr<LineBackend> {
            return std::make_unique<TtyLine>(spec, ctx, own_options<DeviceOptions>(spec, ctx).path);
        },
    };
    return kind;
}

} // namespace vpc
