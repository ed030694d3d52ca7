/*
 * Finds folders relative to the running executable and puts the helper folder at the front of
 * PATH; an empty string stands for a folder that cannot be resolved.
 */
#include "platform/host/installed_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vpc {

std::string folder_beside_program(const std::string& relative) {
    char exe[PATH_MAX];
    // readlink adds no terminating null, so the string below takes its length from n.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    std::string path(exe, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + relative;
    char real[PATH_MAX];
    struct stat st {};
    if (!::realpath(path.c_str(), real) || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    return real;
}

std::string installed_font_dir() {
    return folder_beside_program("../share/vistrel/fonts");
}

void put_installed_helpers_on_path() {
    const std::string helpers = folder_beside_program("../libexec/vistrel");
    if (helpers.empty()) return;
    const char* path = std::getenv("PATH");
    // With PATH unset or empty no colon is added, since an empty entry would mean the current
    // directory.
    const std::string value = path && *path ? helpers + ":" + path : helpers;
    ::setenv("PATH", value.c_str(), 1);
}

} // namespace vpc
