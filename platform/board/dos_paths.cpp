// The DOS search for a program to start: a file of that name, in any case, in the current
// directory, then in each folder of PATH. (The names themselves map through dos_names.)
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <string>
#include <vector>

#include "platform/board/dos.h"
#include "platform/board/dos_errors.h"
#include "platform/board/machine.h"

namespace vpc {

namespace {
// The regular file (or a link to one) in `dir` whose name equals `name`, the exact name
// first, then any other case.
bool find_file(const std::string& dir, const std::string& name, std::string& path) {
    struct stat st {};
    const auto is_file = [&](const std::string& p) {
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    if (is_file(dir + "/" + name)) {
        path = dir + "/" + name;
        return true;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0 && is_file(dir + "/" + e->d_name)) {
            path = dir + "/" + e->d_name;
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

} // namespace

int Dos::find_program(const std::string& dos_name, std::string& path) const {
    using namespace dos_error;
    if (dos_name.empty()) return kFileNotFound;
    const bool placed = dos_name.find_first_of("\\/") != std::string::npos ||
                        (dos_name.size() >= 2 && dos_name[1] == ':');
    struct stat st {};
    if (placed) {
        path = host_path(dos_name);
        if (path.empty()) return kPathNotFound;
        if (::stat(path.c_str(), &st) != 0) {
            // A missing file in a folder that is there, or a folder that is not.
            const std::string folder = path.substr(0, path.rfind('/'));
            const bool in_folder = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            return in_folder ? kFileNotFound : kPathNotFound;
        }
        if (!S_ISREG(st.st_mode)) return kFileNotFound;
    } else {
        // The current directory, then PATH: the host's, with its own separator.
        std::vector<std::string> folders{host_path("")};
        if (const char* p = std::getenv("PATH")) {
            std::string list = p, cur;
            for (size_t i = 0; i <= list.size(); ++i) {
                if (i == list.size() || list[i] == ':') {
                    folders.push_back(cur.empty() ? "." : cur);
                    cur.clear();
                } else {
                    cur.push_back(list[i]);
                }
            }
        }
        bool found = false;
        for (const std::string& f : folders)
            if ((found = find_file(f, dos_name, path))) break;
        if (!found) return kFileNotFound;
    }
    return ::access(path.c_str(), X_OK) == 0 ? 0 : kAccessDenied;
}

} // namespace vpc
