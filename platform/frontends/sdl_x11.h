// The window system's connection behind an SDL window, kept apart from the rest of the
// window display because the X11 headers' macros clash with ordinary names.
#pragma once
#include <string>

struct SDL_Window;
struct SDL_SysWMmsg;
struct SDL_Surface;
struct SDL_Rect;

namespace vpc {

// Whether an X server answers at the display the environment names (DISPLAY), asked before
// SDL chooses its video driver: without one SDL would go on to another window system and the
// reason would be lost. False with `why` saying what was tried and what to do; true too when
// no DISPLAY is set or another window system is named (SDL then decides).
bool x11_server_answers(std::string& why);

// The X connection of `window` and its descriptor; false when the window is not on X11.
bool x11_connection(SDL_Window* window, void*& display, int& fd);
// Sets the window's title as window managers read it: _NET_WM_NAME (and the icon's) as the
// UTF-8 it is, WM_NAME (and WM_ICON_NAME) as plain ASCII, a dash standing for an em or en
// dash and ? for any other character outside ASCII, so that no manager shows UTF-8 bytes
// as Latin-1 letters. False when the window is not an X11 one (SDL's own title is left to do).
bool x11_set_title(SDL_Window* window, const std::string& utf8);
// The ASCII form of a UTF-8 title, as WM_NAME gets it.
std::string ascii_title(const std::string& utf8);
// Whether a window manager runs on the window's screen (one that says so, as EWMH managers
// do): without one, nothing acts on a request for full screen.
bool x11_window_manager_running(SDL_Window* window);
// Whether the window-system message `msg` says that `window` was destroyed from outside (as
// xdotool windowclose does): the window is gone, and the program ends as when it is closed.
bool x11_window_destroyed(SDL_Window* window, const SDL_SysWMmsg* msg);
// Protocol errors (a request on a window destroyed from outside) are passed over instead of
// ending the process, as the X library's default handler does.
void x11_pass_over_errors();
// Events the X library has already read from the connection and not yet handed out.
bool x11_events_queued(void* display);
// Sends what the X library holds for the server and waits for the answers (errors included).
void x11_sync(void* display);
// Sends what the X library holds for the server.
void x11_flush(void* display);

// Parts of the window's surface put to the window with the pixels in the requests
// themselves: nothing the server is still to read stays in shared memory, so no answer is
// waited for (SDL's own update of a surface waits for the server's, a second wake of the
// window's thread for each small change). For the few cells a blink changes.
class X11Put {
public:
    X11Put() = default;
    X11Put(const X11Put&) = delete;
    X11Put& operator=(const X11Put&) = delete;

    // Takes the window's X window, visual and depth (one round trip); false when the window
    // is not on X11 or its visual is not of 32-bit pixels (then SDL's update is used).
    bool open(SDL_Window* window);
    // Before the window and its connection go.
    void close();
    bool ready() const { return gc_ != nullptr; }
    // Sends the rectangles `r` (window pixels) of `s`, the window's surface, and flushes.
    void put(const SDL_Surface* s, const SDL_Rect* r, int n);

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    void* visual_ = nullptr;
    int depth_ = 0;
    void* gc_ = nullptr;
};

} // namespace vpc
