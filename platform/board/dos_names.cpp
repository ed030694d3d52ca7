// DOS names on the host file system: C: is a host folder, backslashes become slashes, each
// existing component is found whatever its case, and ".." never climbs above the drive.
#include "platform/board/dos_names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace vpc {

namespace {
std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// The entry of `dir` whose name equals `name` ignoring case, or `name` itself.
std::string find_entry(const std::string& dir, const std::string& name) {
    struct stat st {};
    if (::stat((dir + "/" + name).c_str(), &st) == 0) return name;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return name;
    std::string found = name;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}
} // namespace

std::string dos_to_host_path(const std::string& drive_c, const std::string& cwd,
                             const std::string& dos_name) {
    std::string name = dos_name;
    std::string rest;
    if (name.size() >= 2 && name[1] == ':') {
        const char drive = static_cast<char>(name[0] | 0x20);
        if (drive != 'c') return {};
        rest = name.substr(2);
    } else {
        rest = name;
    }
    std::vector<std::string> parts;
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) parts = split_components(cwd);
    std::vector<std::string> resolved;
    for (auto& p : parts)
        resolved.push_back(p);
    for (auto& p : split_components(rest)) {
        if (p == ".") continue;
        if (p == "..") {
            if (!resolved.empty()) resolved.pop_back();
            continue;
        }
        resolved.push_back(p);
    }
    std::string host = drive_c.empty() ? "." : drive_c;
    while (host.size() > 1 && host.back() == '/')
        host.pop_back();
    for (auto& p : resolved) {
        const std::string entry = find_entry(host, p);
        host += "/" + entry;
    }
    return host;
}

} // namespace vpc
