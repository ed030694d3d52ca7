// The parser of a line setting: BACKEND[,pace][,speed=BPS][,log=FILE][,uart=MODEL][,reconnect].
#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/host/line_backend.h"

namespace vpc {

namespace {

constexpr const char* kBackends =
    "use tcp:HOST:PORT, listen:[HOST:]PORT, exec:COMMAND ARGS, pty, /dev/DEVICE or none";
constexpr const char* kOptions =
    "use pace, speed=BPS, log=FILE, uart=16550a|16550|16450|8250 or (tcp:) reconnect";
constexpr uint32_t kMinSpeed = 50;
constexpr uint32_t kMaxSpeed = 100'000'000;

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        parts.emplace_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool is_option(std::string_view item) {
    return item == "pace" || item == "reconnect" || item.starts_with("speed=") ||
           item.starts_with("log=") || item.starts_with("uart=");
}

// A decimal number without sign or blanks, within [lo, hi].
bool parse_number(std::string_view s, uint64_t lo, uint64_t hi, uint64_t& out) {
    if (s.empty() || s.size() > 12) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// HOST:PORT, with an IPv6 host in brackets ([::1]:23). `need_host`: tcp, where the host
// cannot be left out.
bool parse_host_port(const std::string& kind, const std::string& s, bool need_host, LineSpec& out,
                     std::string& error) {
    std::string host;
    std::string port;
    if (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') {
            error = kind + ": an IPv6 address goes in brackets before the port, as in " + kind +
                    ":[::1]:2323";
            return false;
        }
        host = s.substr(1, close - 1);
        port = s.substr(close + 2);
    } else {
        const size_t colon = s.rfind(':');
        if (colon == std::string::npos) {
            port = s;
        } else {
            host = s.substr(0, colon);
            port = s.substr(colon + 1);
            if (host.find(':') != std::string::npos) {
                error = kind + ": an IPv6 address goes in brackets, as in " + kind + ":[::1]:2323";
                return false;
            }
        }
    }
    if (need_host && (host.empty() || port.empty())) {
        error = "tcp: needs HOST:PORT, as in tcp:localhost:2323";
        return false;
    }
    if (!need_host && port.empty()) {
        error = "listen: needs a port, as in listen:2323 or listen:0.0.0.0:2323";
        return false;
    }
    uint64_t p = 0;
    const uint64_t lo = need_host ? 1 : 0;
    if (!parse_number(port, lo, 65535, p)) {
        error =
            kind + ": port '" + port + "' is not a number from " + std::to_string(lo) + " to 65535";
        return false;
    }
    if (!need_host && host.empty()) host = "127.0.0.1";
    out.host = host;
    out.port = static_cast<uint16_t>(p);
    return true;
}

// Splits an exec: command at blanks (spaces and tabs), as typed: no quoting, no shell.
std::vector<std::string> split_blanks(std::string_view s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        if (i > start) words.emplace_back(s.substr(start, i - start));
    }
    return words;
}

bool parse_backend(const std::string& head, LineSpec& out, std::string& error) {
    // A name without a target: none, pty, or a line a test program added.
    const std::string name = head.substr(0, head.find(':'));
    const bool bare = name == "none" || name == "pty" || added_line_backend(name);
    if (bare && head == name) {
        out.backend = head;
        return true;
    }
    if (bare) {
        error = name + " takes nothing after it: write just " + name;
        return false;
    }
    if (name == "scripted") {
        error = std::string("scripted is a line for the tests only: ") + kBackends;
        return false;
    }
    if (head.starts_with("/dev/")) {
        if (head.size() == 5) {
            error = "a device needs its name after /dev/, as in /dev/ttyS0 or /dev/ttyUSB0";
            return false;
        }
        out.backend = "tty";
        out.target = head;
        return true;
    }
    const size_t colon = head.find(':');
    const std::string kind = head.substr(0, colon);
    if (kind == "tcp" || kind == "listen") {
        out.backend = kind;
        out.target = colon == std::string::npos ? "" : head.substr(colon + 1);
        return parse_host_port(kind, out.target, kind == "tcp", out, error);
    }
    error = "unknown line backend '" + head + "': " + kBackends;
    return false;
}

bool parse_option(const std::string& item, LineSpec& out, std::vector<std::string>& seen,
                  std::string& error) {
    if (item.empty()) {
        error = std::string("empty option between commas: ") + kOptions;
        return false;
    }
    if (!is_option(item)) {
        error = "unknown option '" + item + "': " + kOptions;
        return false;
    }
    const std::string key = item.substr(0, item.find('='));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        error = (key == "pace" || key == "reconnect" ? key : key + "=") + " is given twice";
        return false;
    }
    seen.push_back(key);
    const std::string value = item.substr(std::min(item.size(), key.size() + 1));
    if (key == "pace") {
        out.pace = true;
    } else if (key == "reconnect") {
        out.reconnect = true;
    } else if (key == "speed") {
        uint64_t bps = 0;
        if (!parse_number(value, kMinSpeed, kMaxSpeed, bps)) {
            error = "speed=" + value + ": give the nominal speed in bit/s, from " +
                    std::to_string(kMinSpeed) + " to " + std::to_string(kMaxSpeed);
            return false;
        }
        out.speed_bps = static_cast<uint32_t>(bps);
    } else if (key == "log") {
        if (value.empty()) {
            error = "log= needs a file name, as in log=wire.txt";
            return false;
        }
        out.log_file = value;
    } else {
        std::string model = value;
        std::transform(model.begin(), model.end(), model.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (model != "16550a" && model != "16550" && model != "16450" && model != "8250") {
            error = "uart=" + value + ": use uart=16550a, 16550, 16450 or 8250";
            return false;
        }
        out.uart_model = model;
    }
    return true;
}

} // namespace

bool parse_line_spec(const std::string& text, LineSpec& out, std::string& error) {
    LineSpec spec;
    spec.text = text;
    if (text.empty()) {
        error = std::string("empty line setting: ") + kBackends;
        return false;
    }
    std::vector<std::string> options;
    if (text.starts_with("exec:")) {
        // The command keeps its commas; only trailing items that name an option are options.
        std::vector<std::string> parts = split(std::string_view(text).substr(5), ',');
        while (parts.size() > 1 && is_option(parts.back())) {
            options.insert(options.begin(), parts.back());
            parts.pop_back();
        }
        std::string command;
        for (size_t i = 0; i < parts.size(); ++i)
            command += (i ? "," : "") + parts[i];
        spec.backend = "exec";
        spec.target = command;
        spec.argv = split_blanks(command);
        if (spec.argv.empty()) {
            error = "exec: needs a command, as in exec:/usr/local/bin/host-program --serial";
            return false;
        }
    } else {
        std::vector<std::string> parts = split(text, ',');
        if (!parse_backend(parts.front(), spec, error)) return false;
        options.assign(parts.begin() + 1, parts.end());
    }
    std::vector<std::string> seen;
    for (const std::string& item : options)
        if (!parse_option(item, spec, seen, error)) return false;
    const bool speed_given = std::find(seen.begin(), seen.end(), "speed") != seen.end();
    if (spec.backend == "tty" && (spec.pace || speed_given)) {
        error = std::string(spec.pace ? "pace" : "speed=") +
                " does not apply to a real device: it runs at the rate the UART is programmed "
                "for";
        return false;
    }
    if (spec.reconnect && spec.backend != "tcp") {
        error = "reconnect is for tcp:HOST:PORT only (listen: takes the next peer by itself)";
        return false;
    }
    if (spec.pace && speed_given) {
        error = "pace and speed= exclude each other: a paced line runs at the rate the UART is "
                "programmed for, speed= sets the rate of a line that is not paced";
        return false;
    }
    out = std::move(spec);
    return true;
}

} // namespace vpc
