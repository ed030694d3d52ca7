// The machine's own status line: what a display tells the person about the lines (a host
// that has not answered yet, one that has ended and why, a carrier lost) and the way out.
// The programs never see it; it is drawn beside or over the PC's screen, never into it.
#pragma once
#include <string>

#include "platform/board/line_status.h"

namespace vpc {

struct WindowFrame;
struct Fonts;

// "COM1: waiting for the host...", "COM1: host exited with status 1: cannot find ~/Pictures",
// "COM1: carrier lost": the first line that is not talking; "" while every line talks (or
// none is attached).
std::string line_status_text(const LineStatusView& lines);

// The status line: the lines' state, then the ways out ("Esc leaves", the display's own
// keys), joined by " - "; "" when the lines have nothing to say. Longer than `width`, the
// state is cut short ("...") so that the ways out still show.
std::string status_line(const LineStatusView& lines, const std::string& way_out,
                        size_t width = std::string::npos);

// Draws `text` over the bottom of the window's picture, in the ROM font's 8-line glyphs
// on a mode 13h picture and the 16-line ones on text, dark on light grey, wrapped to as many
// rows as it needs; characters outside code page 437 show as '?'.
void draw_status_over(WindowFrame& f, const std::string& text, const Fonts& rom);

// Appends what brings the terminal's title (xterm's OSC 2) from `shown` to `text`: the title
// the terminal had is saved on its first change and given back once `text` is "" again.
void append_status_title(std::string& out, const std::string& text, std::string& shown);

} // namespace vpc
