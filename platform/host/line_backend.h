// The line backends behind the UARTs and the PC_COMn setting that chooses one. The interface
// the board drives them through is in platform/board/line.h.
#pragma once
#include <memory>
#include <string>

#include "platform/board/line.h"

namespace vpc {

// Parses `text`. Options follow the backend after commas. For exec: the options are taken
// from the end only while they name an option, so a command's own commas survive
// ("exec:/bin/echo a,b" runs echo with "a,b"). On failure `error` says what is wrong and
// what to write instead, without naming the variable.
bool parse_line_spec(const std::string& text, LineSpec& out, std::string& error);

// Makes the backend `spec` names (not yet started), with its wire log when ,log= is given.
// Throws BootError when the wire log cannot be opened.
std::unique_ptr<LineBackend> make_line_backend(const LineSpec& spec, const LineContext& ctx);

// One maker per backend (each in its own file).
std::unique_ptr<LineBackend> make_tcp_backend(const LineSpec& spec, const LineContext& ctx);
std::unique_ptr<LineBackend> make_listen_backend(const LineSpec& spec, const LineContext& ctx);
std::unique_ptr<LineBackend> make_exec_backend(const LineSpec& spec, const LineContext& ctx);
std::unique_ptr<LineBackend> make_pty_backend(const LineSpec& spec, const LineContext& ctx);
std::unique_ptr<LineBackend> make_tty_backend(const LineSpec& spec, const LineContext& ctx);

// A backend from outside the product: a test program adds its own line (the scripted one)
// under a name before any machine boots; the name is then taken like "none", with options
// after commas. Without it the name is no backend at all.
using LineBackendMaker = std::unique_ptr<LineBackend> (*)(const LineSpec&, const LineContext&);
void add_line_backend(const std::string& name, LineBackendMaker make);
// The maker added under `name`, or null.
LineBackendMaker added_line_backend(const std::string& name);

} // namespace vpc
