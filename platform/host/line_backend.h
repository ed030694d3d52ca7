// The line backends behind the UARTs and the PC_COMn setting that chooses one. The interface
// the board drives them through is in platform/board/line.h.
//
// Every backend describes itself in one LineKind: how its setting is written, what its own
// options are, how its part of the setting is parsed and how it is made. The parser, the
// factory, the parser's messages and the usage text all read the same table, so a backend
// added there is known everywhere at once.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/board/line.h"

namespace vpc {

// An option only one backend takes (tcp's ,reconnect).
struct LineOption {
    std::string name;      // as written: "reconnect", or "key=" for one with a value
    std::string usage;     // for the list of options: "reconnect", "key=VALUE"
    std::string elsewhere; // added when it is given to another backend: " (listen: ...)"
};

struct LineKind {
    std::string name;     // the backend's name in LineSpec::backend: "tcp"
    std::string synopsis; // how its setting is written: "tcp:HOST:PORT"
    // What begins its setting: "tcp:" when a target follows, "/dev/" for a device path; empty
    // when the setting is the name alone (none, pty).
    std::string prefix;
    // The target may hold commas (exec:'s command): options are taken from the end of the
    // setting only while they name one.
    bool commas_in_target = false;
    // A real device: the nominal speed and pacing do not apply to it.
    bool device = false;
    // Named in the parser's lists and the usage text; a test program's own line is not.
    bool listed = true;
    std::vector<LineOption> options;
    // Examples for the usage text: a setting and what it does; empty for none. The setting is
    // quoted as a shell needs it.
    std::string example, example_what;

    // Parses the target (what follows the prefix; empty for a bare name) and the backend's
    // own options as written, each once. Null: it takes neither (LineSpec::own stays null).
    // False with `error` saying what to write instead, without naming the variable.
    using Parse = bool (*)(const std::string& target, const std::vector<std::string>& options,
                           std::shared_ptr<const BackendOptions>& out, std::string& error);
    Parse parse = nullptr;
    // Makes the backend, not yet started.
    using Make = std::unique_ptr<LineBackend> (*)(const LineSpec& spec, const LineContext& ctx);
    Make make = nullptr;
};

// The product's backends, one per backend file, in the order the messages list them.
const LineKind& tcp_line_kind();
const LineKind& listen_line_kind();
const LineKind& exec_line_kind();
const LineKind& pty_line_kind();
const LineKind& tty_line_kind();
const LineKind& replay_line_kind();
const LineKind& none_line_kind();

// Every backend a setting can name: the product's, then those added.
const std::vector<LineKind>& line_kinds();
// The backend named `name`, or null.
const LineKind* find_line_kind(const std::string& name);

// Adds a backend from outside the product, before any machine boots: a test program adds its
// own line (the scripted one), unlisted. It is taken like the product's under its name. A
// name already known replaces that entry.
void add_line_kind(const LineKind& kind);

// The lists in the parser's messages: "use tcp:HOST:PORT, ... or none" and "use pace, ...".
std::string line_backends_list();
std::string line_options_list();
// The options one by one: "pace", "speed=BPS", ..., then each backend's own, "(tcp:) reconnect".
std::vector<std::string> line_option_usages();

// The lines about PC_COMn in the usage text: its examples and its options, each line indented
// by `indent` blanks and ending in a line break.
std::string line_usage_text(int indent);

// Parses `text`. Options follow the backend after commas. For exec: the options are taken
// from the end only while they name an option, so a command's own commas survive
// ("exec:/bin/echo a,b" runs echo with "a,b"). On failure `error` says what is wrong and
// what to write instead, without naming the variable.
bool parse_line_spec(const std::string& text, LineSpec& out, std::string& error);

// Makes the backend `spec` names (not yet started), with its wire log when ,log= is given.
// Throws BootError for a name no backend has, or when the wire log cannot be opened.
std::unique_ptr<LineBackend> make_line_backend(const LineSpec& spec, const LineContext& ctx);

// ---- for the backends' parsers and makers ---------------------------------------------------

// Throws BootError: `spec` was not parsed for the backend it names.
[[noreturn]] void throw_unparsed_line(const LineSpec& spec, const LineContext& ctx);
// The backend's own part of `spec` as its parser made it.
template <class T> const T& own_options(const LineSpec& spec, const LineContext& ctx) {
    if (const T* o = spec.own_as<T>()) return *o;
    throw_unparsed_line(spec, ctx);
}

// A decimal number without sign or blanks, within [lo, hi].
bool parse_line_number(const std::string& s, uint64_t lo, uint64_t hi, uint64_t& out);
// Whether `options` (as given to a parser) holds `name`.
bool has_line_option(const std::vector<std::string>& options, const std::string& name);

} // namespace vpc
