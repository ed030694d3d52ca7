/*
 * Fills a machine configuration from environment variables, checking values as it goes and
 * stopping at the first unusable one. Fields set before that point keep their new values, so after
 * a false return the configuration may be half filled. A separate pass over the whole environment
 * compares names with a table and warns of strangers; it neither reads nor changes the
 * configuration.
 */
#include "platform/host/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/line_backend.h"
extern char** environ;

namespace vpc {

namespace {
// Only unknown_settings() uses this table. A variable newly read below must be added here too, or
// it takes effect and is still reported as ignored.
const char* const kSettings[] = {
    "PC_DISPLAY", "PC_COM1",     "PC_COM2",    "PC_COM3",     "PC_COM4", "PC_MONITOR", "PC_VIDEO",
    "PC_MOUSE",   "PC_DESQVIEW", "PC_DRIVE_C", "PC_FONT_DIR", "PC_LOG",  "PC_RECORD",  "PC_REPLAY"};

// An empty variable counts as unset here. The pointer leads into the environment itself, so
// callers copy the text.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}
} // namespace

bool config_from_environment(MachineConfig& cfg, std::string& error) {
    // Unset, the adapter already in `cfg` stays.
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
        // With no display named, a window system wins. Without one, the terminal is used only if
        // both standard input and output are terminals: with output piped to a file, the result is
        // None.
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
    // Any value but "1" means off, without an error, and the field is written even when the
    // variable is unset.
    cfg.desqview = env("PC_DESQVIEW") && std::strcmp(env("PC_DESQVIEW"), "1") == 0;
    if (const char* v = env("PC_DRIVE_C")) {
        struct stat st {};
        // stat() follows symbolic links, so a link to a folder is accepted. Its errno is used only
        // when the call failed.
        const bool exists = ::stat(v, &st) == 0;
        if (!exists || !S_ISDIR(st.st_mode)) {
            const std::string why = exists ? "it is not a folder" : std::strerror(errno);
            error = std::string("PC_DRIVE_C=") + v + " cannot be drive C: (" + why +
                    "): create the folder, or set PC_DRIVE_C to the folder that holds the "
                    "program's files (unset, drive C: is the current directory)";
            return false;
        }
        cfg.drive_c = v;
    }
    if (const char* v = env("PC_FONT_DIR")) cfg.font_dir = v;
    if (const char* v = env("PC_LOG")) cfg.log_path = v;
    if (const char* v = env("PC_MONITOR")) {
        const std::string s = v;
        // 5 is the length of "unix:", so the bare prefix with no path is refused; "unix:/tmp/m"
        // leaves "/tmp/m".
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
        // The parse is only a check: `spec` is dropped and the text itself is stored.
        if (!parse_line_spec(v, spec, why)) {
            error = name + "=" + v + ": " + why;
            return false;
        }
        cfg.com[i] = v;
    }
    return true;
}

std::vector<std::string> unknown_settings() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string item = *e;
        if (item.rfind("PC_", 0) != 0) continue;
        // An entry without '=' is taken whole, since substr() accepts npos as its length.
        const std::string name = item.substr(0, item.find('='));
        bool known = false;
        for (const char* k : kSettings)
            known = known || name == k;
        if (known) continue;
        std::string list;
        for (const char* k : kSettings)
            list += std::string(list.empty() ? "" : ", ") + k;
        out.push_back(name + " is not a setting of the machine and is ignored; the settings are " +
                      list);
    }
    return out;
}

} // namespace vpc
