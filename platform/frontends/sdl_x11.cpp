#include "platform/frontends/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

namespace vpc {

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

bool x11_connection(SDL_Window* window, void*& display, int& fd) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    display = info.info.x11.display;
    fd = ConnectionNumber(info.info.x11.display);
    return true;
}

bool x11_events_queued(void* display) {
    return XEventsQueued(static_cast<::Display*>(display), QueuedAlready) > 0;
}

void x11_flush(void* display) {
    XFlush(static_cast<::Display*>(display));
}

} // namespace vpc
