/*
 * Starts a host process with its output on two pipes and follows it to its end without blocking
 * the machine. Ready descriptors arrive through on_fd, which has pump empty a pipe into its text
 * buffer or reap collect the exit status. Where the process descriptor cannot be relied on,
 * deadline and advance check by time instead. reap drains both pipes before it closes them, so a
 * finished child's last output is still there for take_output.
 */
#include "platform/board/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/board/machine.h"

namespace vpc {

namespace {
// In nanoseconds of the machine's clock: 1 ms.
constexpr uint64_t kCheckEvery = 1'000'000; // without a process descriptor, or on a virtual clock
constexpr int kEndGraceMs = 200;

// A descriptor of at least 3, so that moving it to 0, 1 or 2 in the child never hits itself.
int above_stdio(int fd) {
    // A negative descriptor passes through, so make_pipe sees the failure.
    if (fd >= 3 || fd < 0) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Setting -1 makes a second call harmless; the number may by then belong to another file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool make_pipe(int& rd, int& wr) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    rd = above_stdio(p[0]);
    wr = above_stdio(p[1]);
    if (rd < 0 || wr < 0) {
        // One end may be valid although the other could not be moved.
        close_fd(rd);
        close_fd(wr);
        return false;
    }
    // Just the read end: pump must not block, while the child's writes wait as usual when the pipe
    // is full.
    fcntl(rd, F_SETFL, O_NONBLOCK);
    return true;
}

// The pointers borrow from v, which must stay unchanged while they are in use; the null entry ends
// the list for posix_spawn.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (const std::string& s : v)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}
} // namespace

int ChildProgram::start(const std::string& path, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env, const std::string& folder) {
    int out_w = -1, err_w = -1;
    if (!make_pipe(out_, out_w)) return errno;
    if (!make_pipe(err_, err_w)) {
        // Saved first, since the closes may change errno.
        const int e = errno;
        close_fd(out_);
        close_fd(out_w);
        return e;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The copies at 1 and 2 stay open across exec; the pipe ends themselves are close-on-exec.
    posix_spawn_file_actions_adddup2(&fa, out_w, 1);
    posix_spawn_file_actions_adddup2(&fa, err_w, 2);
    // Takes effect in the child alone; the machine's own folder stays as it is.
    posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited across exec, so the child gets an empty mask and
    // default actions.
    sigset_t none, dfl;
    sigemptyset(&none);
    sigemptyset(&dfl);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2,
                    SIGURG, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&dfl, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &dfl);
    // Its own process group: a Ctrl-C at the host terminal reaches the machine, which ends the
    // child in order.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    auto args = c_strings(argv);
    auto envp = c_strings(env);
    // posix_spawn with a path runs that file and nothing else: no search, no shell for a file
    // that is not a program (it fails with ENOEXEC).
    const int rc = posix_spawn(&pid_, path.c_str(), &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // While the machine held a write end, the pipes would never report end of file.
    close_fd(out_w);
    close_fd(err_w);
    if (rc != 0) {
        // posix_spawn returns its error instead of setting errno, and pid_ is not to be relied on
        // then; -1 keeps reap and the destructor away from it.
        pid_ = -1;
        close_fd(out_);
        close_fd(err_);
        return rc;
    }
    // On failure this is -1, and advance looks for the end by time.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    return 0;
}

ChildProgram::~ChildProgram() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGHUP);
        kill(pid_, SIGTERM);
        // At most 40 rounds of 5 ms; after that SIGKILL, which cannot be caught, lets the blocking
        // reap return soon.
        for (int waited = 0; waited < kEndGraceMs && !exited_; waited += 5) {
            reap(false);
            if (!exited_) poll(nullptr, 0, 5);
        }
        if (!exited_) {
            kill(pid_, SIGKILL);
            reap(true);
        }
    }
    close_fd(out_);
    close_fd(err_);
    close_fd(pidfd_);
}

std::string ChildProgram::take_output(bool is_stderr) {
    std::string s;
    // The swap leaves the buffer empty, so each piece of output is handed over once.
    s.swap(is_stderr ? err_text_ : out_text_);
    return s;
}

void ChildProgram::want_fds(std::vector<pollfd>& out) {
    if (out_ >= 0) out.push_back(pollfd{out_, POLLIN, 0});
    if (err_ >= 0) out.push_back(pollfd{err_, POLLIN, 0});
    if (pidfd_ >= 0 && !exited_) out.push_back(pollfd{pidfd_, POLLIN, 0});
}

void ChildProgram::on_fd(const pollfd& p) {
    // Any event counts, not just POLLIN: a hang-up without data must reach pump, which then closes
    // the pipe.
    if (!p.revents) return;
    if (p.fd == out_) pump(out_, out_text_);
    if (p.fd == err_) pump(err_, err_text_);
    if (p.fd == pidfd_) reap(false);
}

uint64_t ChildProgram::deadline() const {
    // With a usable process descriptor on a real clock, poll reports the end and no timed check is
    // needed.
    if (exited_ || (pidfd_ >= 0 && !m_.clock().is_virtual())) return kNever;
    return m_.now() + kCheckEvery;
}

void ChildProgram::advance(uint64_t) {
    if (!exited_ && (pidfd_ < 0 || m_.clock().is_virtual())) reap(false);
}

// Reads until the pipe is empty (it stays open) or at its end or failing (it is closed, and fd,
// the caller's member, becomes -1).
void ChildProgram::pump(int& fd, std::string& into) {
    while (fd >= 0) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            close_fd(fd);
            return;
        }
        into.append(buf, static_cast<size_t>(n));
    }
}

void ChildProgram::reap(bool wait) {
    if (pid_ <= 0 || exited_) return;
    int st = 0;
    const pid_t r = waitpid(pid_, &st, wait ? 0 : WNOHANG);
    // Zero means still running. A failed waitpid falls through and counts as ended with code 0, so
    // that waiting for the child does not go on for ever.
    if (r == 0 || (r == pid_ && !WIFEXITED(st) && !WIFSIGNALED(st))) return;
    exited_ = true;
    signalled_ = r == pid_ && WIFSIGNALED(st);
    // exit(3) gives 3; death by SIGKILL gives 9 with signalled_ set.
    code_ = r != pid_ ? 0 : signalled_ ? WTERMSIG(st) : WEXITSTATUS(st);
    // What it wrote before it ended is in the pipes now; what a process it left behind writes
    // later is not the child's.
    pump(out_, out_text_);
    pump(err_, err_text_);
    close_fd(out_);
    close_fd(err_);
    close_fd(pidfd_);
}

} // namespace vpc
