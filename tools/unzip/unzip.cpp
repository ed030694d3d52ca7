// The archive extractor the installer starts, as a host program: PKUNZIP.EXE ARCHIVE [TARGET].
// Both names are DOS names, mapped as the machine's DOS maps them (drive C: behind PC_DRIVE_C,
// else the current directory). Every entry is checked before anything is written: one that
// would land outside the target (a ".." component, an absolute name, a drive letter, a
// symbolic link or another special file) stops the extraction with nothing written at all.
// Files keep the permission bits the archive gives them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board/dos_names.h"

namespace {

constexpr int EXIT_REFUSED = 2;
constexpr const char* ME = "PKUNZIP.EXE";

struct entry {
    zip_uint64_t index;
    std::string name;
    std::vector<std::string> parts; // the components below the target
    bool directory;
    mode_t mode; // permission bits to give the file or directory
};

std::vector<std::string> split_name(const std::string& name) {
    std::vector<std::string> out;
    std::string cur;
    for (const char c : name) {
        if (c == '/' || c == '\\') {
            if (!cur.empty() && cur != ".") out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty() && cur != ".") out.push_back(cur);
    return out;
}

// Why the entry may not be written, or nullptr when it may.
const char* refusal(const std::string& name, const std::vector<std::string>& parts, bool unix_attrs,
                    mode_t type) {
    if (name.empty() || parts.empty()) return "it has no name";
    if (name[0] == '/' || name[0] == '\\') return "its name is absolute";
    if (name.size() >= 2 && name[1] == ':') return "its name begins with a drive";
    for (const auto& p : parts)
        if (p == "..") return "its name climbs out with \"..\"";
    if (unix_attrs && S_ISLNK(type)) return "it is a symbolic link";
    if (unix_attrs && type != 0 && !S_ISREG(type) && !S_ISDIR(type))
        return "it is not a regular file";
    return nullptr;
}

// Reads the archive's entries; false when one is refused (each refusal is told).
bool list_entries(zip_t* za, std::vector<entry>& out) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    bool all_fine = true;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
        const std::string name = raw ? raw : "";
        zip_uint8_t opsys = 0;
        zip_uint32_t attrs = 0;
        zip_file_get_external_attributes(za, index, 0, &opsys, &attrs);
        const bool unix_attrs = opsys == ZIP_OPSYS_UNIX;
        const auto full_mode = static_cast<mode_t>(attrs >> 16);
        const mode_t type = full_mode & S_IFMT;
        const bool directory = (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
                               (unix_attrs && S_ISDIR(type));
        entry e{index, name, split_name(name), directory, 0};
        if (const char* why = refusal(name, e.parts, unix_attrs, type)) {
            std::fprintf(stderr, "%s: refused %s: %s\n", ME, name.c_str(), why);
            all_fine = false;
            continue;
        }
        const mode_t perms = full_mode & 0777;
        e.mode = unix_attrs && perms != 0 ? perms : (directory ? 0755 : 0644);
        out.push_back(std::move(e));
    }
    return all_fine;
}

// Opens (making it when missing) the directory `name` inside `dirfd`, never through a link.
int enter_directory(int dirfd, const std::string& name, mode_t mode) {
    if (::mkdirat(dirfd, name.c_str(), mode) != 0 && errno != EEXIST) return -1;
    return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The directory of an entry's last component, below the target; -1 with errno set.
int open_parent(int target, const std::vector<std::string>& parts, size_t depth) {
    int fd = ::dup(target);
    for (size_t i = 0; i < depth && fd >= 0; ++i) {
        const int next = enter_directory(fd, parts[i], 0755);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

bool copy_out(zip_t* za, const entry& e, int dirfd, const std::string& leaf) {
    const int out =
        ::openat(dirfd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", ME, e.name.c_str(), std::strerror(errno));
        return false;
    }
    zip_file_t* in = zip_fopen_index(za, e.index, 0);
    bool ok = in != nullptr;
    char buf[65536];
    while (ok) {
        const zip_int64_t n = zip_fread(in, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                ok = false;
                break;
            }
            done += w;
        }
    }
    if (!ok)
        std::fprintf(stderr, "%s: cannot extract %s: %s\n", ME, e.name.c_str(),
                     in ? zip_file_strerror(in) : zip_strerror(za));
    if (in) zip_fclose(in);
    if (ok && ::fchmod(out, e.mode) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlinkat(dirfd, leaf.c_str(), 0); // no half-written file stays behind
    return ok;
}

bool extract(zip_t* za, const entry& e, int target) {
    const size_t depth = e.directory ? e.parts.size() : e.parts.size() - 1;
    const int dirfd = open_parent(target, e.parts, depth);
    if (dirfd < 0) {
        std::fprintf(stderr, "%s: cannot make the folder of %s: %s\n", ME, e.name.c_str(),
                     std::strerror(errno));
        return false;
    }
    bool ok = true;
    if (e.directory) {
        ok = ::fchmod(dirfd, e.mode) == 0;
    } else {
        std::printf("  extracting: %s\n", e.name.c_str());
        std::fflush(stdout);
        ok = copy_out(za, e, dirfd, e.parts.back());
    }
    ::close(dirfd);
    return ok;
}

// Makes the target folder and the folders above it where they are missing.
bool make_target(const std::string& path) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? path : path.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE [TARGET\\]\n", ME);
        return 1;
    }
    const char* drive = std::getenv("PC_DRIVE_C");
    const std::string drive_c = drive && *drive ? drive : ".";
    const std::string archive = vpc::dos_to_host_path(drive_c, "\\", argv[1]);
    const std::string target = vpc::dos_to_host_path(drive_c, "\\", argc == 3 ? argv[2] : ".");
    if (archive.empty() || target.empty()) {
        std::fprintf(stderr, "%s: only drive C: is known here\n", ME);
        return 1;
    }

    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        std::fprintf(stderr, "%s: cannot open %s: %s\n", ME, argv[1], zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return 1;
    }
    std::vector<entry> entries;
    if (!list_entries(za, entries)) {
        std::fprintf(stderr, "%s: nothing extracted: the archive names places outside %s\n", ME,
                     argc == 3 ? argv[2] : "the current directory");
        zip_discard(za);
        return EXIT_REFUSED;
    }

    std::printf("Archive %s, to %s\n", argv[1], argc == 3 ? argv[2] : ".");
    if (!make_target(target)) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", ME, target.c_str(), std::strerror(errno));
        zip_discard(za);
        return 1;
    }
    const int tfd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tfd < 0) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", ME, target.c_str(), std::strerror(errno));
        zip_discard(za);
        return 1;
    }
    int files = 0;
    bool ok = true;
    for (const entry& e : entries) {
        if (!extract(za, e, tfd)) {
            ok = false;
            break;
        }
        if (!e.directory) ++files;
    }
    ::close(tfd);
    zip_discard(za);
    if (!ok) return 1;
    std::printf("%d file%s extracted.\n", files, files == 1 ? "" : "s");
    return 0;
}
