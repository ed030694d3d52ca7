/*
 * Starts an Xvfb child process, learns its display number through a pipe, and inspects or closes
 * windows over a separate Xlib connection. The XServer constructor blocks until the number arrives
 * or the wait ends, and its name is then what an XClient opens. The window calls return zero or
 * false without a connection. Searching reads titles and owner ids from window properties, and the
 * id it returns is what grabbing, locating and closing take. The Xlib error handler installed on
 * connecting is shared by the whole process.
 */
#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

// After everything else: the X headers' macros (None, Status) clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {

namespace {
// Xlib's default handler prints the error and exits the process. With this one the failing call
// returns its own failure value, which the callers check.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

// The header keeps the connection as void* so that it need not include Xlib and its macros.
Display* dpy(void* p) {
    return static_cast<Display*>(p);
}
} // namespace

XServer::XServer(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Dies with the test process, and keeps none of its output descriptors.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come, so a changed
        // parent id ends the child here.
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy of the write end closed, a server that exits early gives end of file
    // and ends the loop below at once instead of after the full wait.
    close(fds[1]);
    // The display number, or nothing within 20 s (a server that neither starts nor fails).
    std::string num;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fds[0], POLLIN, 0};
        char c;
        // The time left is worked out anew for each byte, so the limit covers the whole number.
        // For "99" and a newline the loop stores two digits, and the name becomes ":99".
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || read(fds[0], &c, 1) != 1 ||
            c == '\n')
            break;
        num.push_back(c);
    }
    close(fds[0]);
    if (!num.empty()) name_ = ":" + num;
}

XServer::~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A stopped process does not act on SIGTERM until it is continued, so this must accompany it.
    kill(pid_, SIGCONT); // a test may have stopped it
    // Polls 200 times, 10 ms apart, so about 2 s for an orderly exit before SIGKILL. A successful
    // waitpid also reaps the child.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

XClient::XClient(const std::string& display) {
    XSetErrorHandler(ignore_error);
    dpy_ = XOpenDisplay(display.c_str());
}

XClient::~XClient() {
    if (dpy_) XCloseDisplay(dpy(dpy_));
}

namespace {

// A text property of `w` of type `type` (any type when None), or "" when it has none.
std::string text_property(Display* d, Window w, const char* name, Atom type) {
    Atom got_type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 bytes are read and a longer text is cut.
    // When the type differs from the one asked for, the call still succeeds but gives no data,
    // hence the type check below.
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False,
                           type == None ? AnyPropertyType : type, &got_type, &format, &n, &after,
                           &data) != Success)
        return {};
    std::string s;
    if (data && format == 8 && (type == None || got_type == type))
        s.assign(reinterpret_cast<const char*>(data), n);
    if (data) XFree(data);
    return s;
}

} // namespace

std::string window_property(void* display, unsigned long w, const char* name, std::string* type) {
    Display* d = static_cast<Display*>(display);
    Atom got_type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType,
                           &got_type, &format, &n, &after, &data) != Success)
        return {};
    std::string s;
    if (data && format == 8) s.assign(reinterpret_cast<const char*>(data), n);
    if (data) XFree(data);
    if (type) {
        // A missing property has no type, so the caller's string becomes empty. If the request
        // itself fails, the early return above leaves that string untouched.
        char* t = got_type == None ? nullptr : XGetAtomName(d, got_type);
        *type = t ? t : "";
        if (t) XFree(t);
    }
    return s;
}

std::string window_name(void* display, unsigned long w) {
    Display* d = static_cast<Display*>(display);
    std::string s = text_property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
    return s.empty() ? text_property(d, w, "WM_NAME", None) : s;
}

namespace {

// The process that owns window `w` as it says itself (_NET_WM_PID); 0 when it does not say.
long window_pid(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit Linux, so the value is
    // read as unsigned long and not as uint32_t.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &n, &after, &data) == Success &&
        data && format == 32 && n == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

} // namespace

// Rescans the window tree every 20 ms, since the window may not exist or be named yet. A timeout
// of zero or less returns 0 without looking.
unsigned long XClient::find_window(const std::string& prefix, int timeout_ms, bool deep,
                                   long pid) const {
    if (!dpy_) return 0;
    Display* d = dpy(dpy_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        Window found = 0;
        // A std::function, so that the lambda can call itself. Children of the root are visited at
        // depth 0; with `deep`, the search goes down to five levels below the root. The first
        // match stops it, and unnamed windows do not match even an empty prefix.
        std::function<void(Window, int)> visit = [&](Window parent_w, int depth) {
            Window root, parent, *kids = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, parent_w, &root, &parent, &kids, &n)) return;
            for (unsigned i = 0; i < n && !found; ++i) {
                // The name as window managers read it: _NET_WM_NAME (UTF-8), else WM_NAME.
                const std::string name = window_name(d, kids[i]);
                if (!name.empty() && name.rfind(prefix, 0) == 0 &&
                    (pid == 0 || window_pid(d, kids[i]) == pid))
                    found = kids[i];
                if (!found && deep && depth < 4) visit(kids[i], depth + 1);
            }
            if (kids) XFree(kids);
        };
        visit(DefaultRootWindow(d), 0);
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

bool XClient::grab(unsigned long w, std::vector<Rgb>& px, unsigned& width, unsigned& height) const {
    if (!dpy_) return false;
    Display* d = dpy(dpy_);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return false;
    width = static_cast<unsigned>(a.width);
    height = static_cast<unsigned>(a.height);
    // XGetImage fails for a window that is unmapped or partly off the screen. The width and height
    // are already set by then, but the pixels are not.
    XImage* img = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!img) return false;
    px.resize(static_cast<size_t>(width) * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
            // Takes 8 bits per channel from a 24-bit pixel, so 0x112233 gives 0x11, 0x22, 0x33.
            // Rows follow one another: at width 100, x 3 and y 2 land at index 203.
            px[y * width + x] = Rgb{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                    static_cast<uint8_t>(p)};
        }
    XDestroyImage(img);
    return true;
}

bool XClient::geometry(unsigned long w, int& x, int& y, unsigned& width, unsigned& height) const {
    if (!dpy_) return false;
    Display* d = dpy(dpy_);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return false;
    Window child;
    // The attributes' own x and y are relative to the parent, which may be a window manager's
    // frame, so the window's origin is translated to root coordinates instead.
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return false;
    width = static_cast<unsigned>(a.width);
    height = static_cast<unsigned>(a.height);
    return true;
}

void XClient::close_window(unsigned long w) const {
    if (!dpy_) return;
    Display* d = dpy(dpy_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With no event mask, the server delivers the message to the client that created the window,
    // and that program decides how to close.
    XSendEvent(d, w, False, NoEventMask, &e);
    // No reply is awaited, so without the flush the request could stay in Xlib's output buffer.
    XFlush(d);
}

} // namespace e2e
