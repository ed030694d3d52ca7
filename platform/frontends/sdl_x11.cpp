#include "platform/frontends/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace vpc {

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
