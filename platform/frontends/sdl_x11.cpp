/*
 * Reaches beneath SDL to the X11 connection and window that SDL owns, for what is done here with
 * Xlib directly: probing the server, setting titles, reading events' state and sending pixels. The
 * window functions ask SDL for its native handles on each call and give a fixed answer when the
 * window is not an X11 one. X11Put instead keeps the handles: open() must succeed before put()
 * draws anything, and close() ends that. Display pointers cross the interface as void*, and they
 * stay SDL's, so nothing here closes them.
 */
#include "platform/frontends/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vpc {

// True also means there was nothing to probe: no DISPLAY, a Wayland session, or another SDL driver
// asked for. Otherwise a short-lived connection of its own is opened and closed, and `why` is set
// only on failure.
bool x11_server_answers(std::string& why) {
    const char* name = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!name || !*name || (wayland && *wayland) || (driver && std::strcmp(driver, "x11") != 0))
        return true;
    ::Display* d = XOpenDisplay(name);
    if (d) {
        XCloseDisplay(d);
        return true;
    }
    why = std::string("no X server answered at DISPLAY=") + name +
          ": start one there (as in Xvfb " + name +
          " &) or set DISPLAY to a running one, or use "
          "PC_DISPLAY=term (this terminal) or PC_DISPLAY=none (no screen)";
    return false;
}

// The display and descriptor are borrowed from SDL, so the caller must not close them. On false
// both outputs are left as they were.
bool x11_connection(SDL_Window* window, void*& display, int& fd) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    display = info.info.x11.display;
    fd = ConnectionNumber(info.info.x11.display);
    return true;
}

// Turns each non-ASCII sequence into one character. The em dash E2 80 94 has lead byte E2, so n is
// 3 and one "-" comes out; C3 A9 gives n = 2 and one "?".
std::string ascii_title(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of the sequence from its lead byte; a stray byte counts as one.
        const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // substr stops at the end of the string, so a sequence cut short there becomes "?" and the
        // jump by n ends the loop.
        const std::string seq = utf8.substr(i, n);
        out += seq == "\xE2\x80\x94" || seq == "\xE2\x80\x93" ? "-" : "?";
        i += n;
    }
    return out;
}

bool x11_set_title(SDL_Window* window, const std::string& utf8) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    ::Display* d = info.info.x11.display;
    const ::Window w = info.info.x11.window;
    const Atom utf8_string = XInternAtom(d, "UTF8_STRING", False);
    const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
    const int un = static_cast<int>(utf8.size());
    // WM_NAME first: whoever reads the title from _NET_WM_NAME, as managers do, finds the
    // plain form already matching it.
    const std::string ascii = ascii_title(utf8);
    const auto* a = reinterpret_cast<const unsigned char*>(ascii.data());
    const int an = static_cast<int>(ascii.size());
    XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace, a, an);
    XChangeProperty(d, w, XA_WM_ICON_NAME, XA_STRING, 8, PropModeReplace, a, an);
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
        XChangeProperty(d, w, XInternAtom(d, name, False), utf8_string, 8, PropModeReplace, u, un);
    // Property changes wait in Xlib's output buffer; without this the new title could sit there
    // until a later call.
    XFlush(d);
    return true;
}

// Answers true when the window is not an X11 one.
bool x11_window_manager_running(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    ::Display* d = info.info.x11.display;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // A missing property still returns Success, with type None, so the type and the count of one
    // item are checked too.
    const bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW,
                                       &type, &format, &n, &after, &data) == Success &&
                    type == XA_WINDOW && n == 1;
    if (data) XFree(data);
    return ok;
}

// Compares window ids, since a DestroyNotify can be about some window other than this one.
bool x11_window_destroyed(SDL_Window* window, const SDL_SysWMmsg* msg) {
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& e = msg->msg.x11.event;
    if (e.type != DestroyNotify) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11 &&
           e.xdestroywindow.window == info.info.x11.window;
}

namespace {
// Xlib's default handler ends the process on a protocol error; returning from this one lets the
// program go on.
int pass_over_error(::Display*, XErrorEvent*) {
    return 0;
}
} // namespace

// The handler is one for the whole process, so it covers SDL's connection as well.
void x11_pass_over_errors() {
    XSetErrorHandler(pass_over_error);
}

// Counts only events Xlib has already read, without touching the socket. Such events no longer
// make the descriptor readable, so a sleep on it alone could miss them.
bool x11_events_queued(void* display) {
    return XEventsQueued(static_cast<::Display*>(display), QueuedAlready) > 0;
}

// Waits until the server has handled every request sent so far; False keeps the queued events.
void x11_sync(void* display) {
    if (display) XSync(static_cast<::Display*>(display), False);
}

void x11_flush(void* display) {
    XFlush(static_cast<::Display*>(display));
}

// Needs the display still open. Clearing gc_ makes a second close() harmless and turns put() into
// a no-op.
void X11Put::close() {
    if (gc_) XFreeGC(static_cast<::Display*>(display_), static_cast<GC>(gc_));
    gc_ = nullptr;
}

bool X11Put::open(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    ::Display* d = info.info.x11.display;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, info.info.x11.window, &a)) return false;
    // The surface's pixels are 32 bits each, as an image of this depth is sent.
    int n = 0;
    // A depth of 24 sent as 32 bits per pixel passes; a depth of 16 sent as 16 is refused, because
    // put() hands over the surface's memory unconverted.
    XPixmapFormatValues* f = XListPixmapFormats(d, &n);
    bool bits32 = false;
    for (int i = 0; i < n; ++i)
        if (f[i].depth == a.depth) bits32 = f[i].bits_per_pixel == 32;
    if (f) XFree(f);
    if (!bits32) return false;
    display_ = d;
    window_ = info.info.x11.window;
    visual_ = a.visual;
    depth_ = a.depth;
    XGCValues v{};
    v.graphics_exposures = False; // no answer to a put either
    gc_ = XCreateGC(d, window_, GCGraphicsExposures, &v);
    return gc_ != nullptr;
}

void X11Put::put(const SDL_Surface* s, const SDL_Rect* r, int n) {
    if (!gc_ || !s || n <= 0) return;
    ::Display* d = static_cast<::Display*>(display_);
    // An image over the surface's own memory, made and dropped here (no request).
    XImage* img =
        XCreateImage(d, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap, 0,
                     static_cast<char*>(s->pixels), static_cast<unsigned>(s->w),
                     static_cast<unsigned>(s->h), 32, s->pitch);
    if (!img) return;
    // The pixels are in this machine's byte order, while XCreateImage assumes the server's; with
    // the order stated, Xlib swaps where they differ.
    img->byte_order = SDL_BYTEORDER == SDL_BIG_ENDIAN ? MSBFirst : LSBFirst;
    for (int i = 0; i < n; ++i) {
        const int x = std::max(0, r[i].x), y = std::max(0, r[i].y);
        // Clips to the surface: with a width of 640, x = 630 and w = 20 leave 10 columns, and x =
        // -8 leaves 12 starting at 0. A rectangle wholly outside gives zero or less and is
        // skipped.
        const int w = std::min(s->w, r[i].x + r[i].w) - x, h = std::min(s->h, r[i].y + r[i].h) - y;
        if (w > 0 && h > 0)
            XPutImage(d, window_, static_cast<GC>(gc_), img, x, y, x, y, static_cast<unsigned>(w),
                      static_cast<unsigned>(h));
    }
    // XDestroyImage would otherwise free the surface's pixels along with the image.
    img->data = nullptr; // the surface's, not the image's
    XDestroyImage(img);
    XFlush(d);
}

} // namespace vpc
