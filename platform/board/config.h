// How a machine is put together. The programs fill it from the environment (boot.cpp); tests
// fill it directly.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vpc {

enum class VideoKind { Vga, Mcga, Ega, Cga, Mda };
enum class DisplayKind { None, Term, Sdl };

struct MachineConfig {
    VideoKind video = VideoKind::Vga;
    DisplayKind display = DisplayKind::None;
    bool mouse = true;
    bool desqview = false;
    std::string drive_c = ".";  // host folder behind C:
    std::string dos_cwd = "\\"; // DOS current directory on C:
    std::string font_dir = "/usr/share/consolefonts";
    std::string monitor;            // unix socket path, empty for none
    std::string log_path;           // empty: standard error (or nothing with `term`)
    std::array<std::string, 4> com; // line specifications, empty where no UART is attached
    bool virtual_clock = false;
    bool idle = true;          // the idle rule; benchmarks switch it off
    bool mirror_stderr = true; // program standard error also to the host's
    bool print_screen_at_exit = true;
    // A window keeps the program's last screen after it has ended, until it is closed.
    bool keep_window_at_end = false;
    // What leaves the program's waits, for the displays' status lines ("Esc leaves").
    std::string way_out;
};

const char* video_kind_name(VideoKind v);
const char* display_kind_name(DisplayKind d); // as PC_DISPLAY names it

} // namespace vpc
