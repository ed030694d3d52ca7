#include "platform/host/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/line_backend.h"

namespace vpc {

namespace {
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}
} // namespace

bool config_from_environment(MachineConfig& cfg, std::string& error) {
    if (const char* v = env("PC_VIDEO")) {
        const std::string s = v;
        if (s == "vga")
            cfg.video = VideoKind::Vga;
        else if (s == "mcga")
            cfg.video = VideoKind::Mcga;
        else if (s == "ega")
            cfg.video = VideoKind::Ega;
        else if (s == "cga")
            cfg.video = VideoKind::Cga;
        else if (s == "mda")
            cfg.video = VideoKind::Mda;
        else {
            error = "PC_VIDEO=" + s + " is not an adapter: use vga, mcga, ega, cga or mda";
            return false;
        }
    }
    if (const char* v = env("PC_DISPLAY")) {
        const std::string s = v;
        if (s == "none")
            cfg.display = DisplayKind::None;
        else if (s == "term")
            cfg.display = DisplayKind::Term;
        else if (s == "sdl")
            cfg.display = DisplayKind::Sdl;
        else {
            error = "PC_DISPLAY=" + s + " is not a display: use sdl, term or none";
            return false;
        }
    } else {
        const bool window = env("DISPLAY") || env("WAYLAND_DISPLAY");
        cfg.display = window ? DisplayKind::Sdl
                             : (isatty(0) && isatty(1) ? DisplayKind::Term : DisplayKind::None);
    }
    if (const char* v = env("PC_MOUSE")) {
        const std::string s = v;
        if (s != "on" && s != "off") {
            error = "PC_MOUSE=" + s + " must be on or off";
            return false;
        }
        cfg.mouse = s == "on";
    }
    cfg.desqview = env("PC_DESQVIEW") && std::strcmp(env("PC_DESQVIEW"), "1") == 0;
    if (const char* v = env("PC_DRIVE_C")) cfg.drive_c = v;
    if (const char* v = env("PC_FONT_DIR")) cfg.font_dir = v;
    if (const char* v = env("PC_LOG")) cfg.log_path = v;
    if (const char* v = env("PC_MONITOR")) {
        const std::string s = v;
        if (s.rfind("unix:", 0) != 0 || s.size() == 5) {
            error = "PC_MONITOR=" + s + " must be unix:PATH (a control socket to create)";
            return false;
        }
        cfg.monitor = s.substr(5);
    }
    for (unsigned i = 0; i < 4; ++i) {
        // Set but empty is a setting too: the parser says what belongs there, rather than
        // the port being taken as absent.
        const std::string name = "PC_COM" + std::to_string(i + 1);
        const char* v = std::getenv(name.c_str());
        if (!v) continue;
        LineSpec spec;
        std::string why;
        if (!parse_line_spec(v, spec, why)) {
            error = name + "=" + v + ": " + why;
            return false;
        }
        cfg.com[i] = v;
    }
    return true;
}

} // namespace vpc
