// The archive extractor the installer starts, as a host program: PKUNZIP.EXE ARCHIVE [TARGET].
// Both names are DOS names, mapped as the machine's DOS maps them (drive C: behind PC_DRIVE_C,
// else the current directory). Every entry is checked before anything is written: one that
// would land outside the target (a ".." component, an absolute name, a drive letter, a
// symbolic link or another special file), whose name holds control characters, whose data
// overlap another entry's or that would expand too far stops the extraction with nothing
// written at all. Files keep the permission bits the archive gives them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/board/dos_names.h"
#include "tools/unzip/archive_limits.h"
#include "tools/unzip/shown_name.h"
#include "tools/unzip/zip_layout.h"

namespace {

using unzip::member_extent;
using unzip::shown;

constexpr int EXIT_REFUSED = 2;
constexpr const char* ME = "PKUNZIP.EXE";
constexpr int MAX_TOLD = 10; // refusals told one by one; the rest are counted

struct entry {
    zip_uint64_t index;
    std::string name;
    std::vector<std::string> parts; // the components below the target
    bool directory;
    mode_t mode;       // permission bits to give the file or directory
    zip_uint64_t size; // the uncompressed size its headers declare
};

// The refusals of one archive: the first few told with their reasons, all of them counted,
// so that an archive of thousands of bad entries does not flood the screen.
struct refusals {
    int count = 0;
    void tell(const std::string& what, const std::string& why) {
        if (count++ < MAX_TOLD)
            std::fprintf(stderr, "%s: refused %s: %s\n", ME, shown(what).c_str(), why.c_str());
    }
    void tell_rest() const {
        if (count > MAX_TOLD)
            std::fprintf(stderr, "%s: and %d more refusals not shown\n", ME, count - MAX_TOLD);
    }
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
// A name with control characters is refused rather than written with those characters
// replaced: the terminal's files are looked for by their names, so a renamed file is as
// good as a missing one, and an archive that carries such a name was not made for this
// installation. The whole archive is refused with it, as for a name that leaves the target.
const char* refusal(const std::string& name, const std::vector<std::string>& parts, bool unix_attrs,
                    mode_t type) {
    if (unzip::has_control_characters(name)) return "its name holds control characters";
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

// Reads the archive's entries, their names as the directory holds them (`layout`, which
// lists them in libzip's order); each refusal is told.
void list_entries(zip_t* za, const std::vector<member_extent>& layout, std::vector<entry>& out,
                  refusals& refused) {
    for (size_t i = 0; i < layout.size(); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string& name = layout[i].name;
        zip_uint8_t opsys = 0;
        zip_uint32_t attrs = 0;
        zip_file_get_external_attributes(za, index, 0, &opsys, &attrs);
        const bool unix_attrs = opsys == ZIP_OPSYS_UNIX;
        const auto full_mode = static_cast<mode_t>(attrs >> 16);
        const mode_t type = full_mode & S_IFMT;
        const bool directory = (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
                               (unix_attrs && S_ISDIR(type));
        entry e{index, name, split_name(name), directory, 0, layout[i].size};
        if (const char* why = refusal(name, e.parts, unix_attrs, type)) {
            refused.tell(name, why);
            continue;
        }
        const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
        if (!raw || name != raw) {
            refused.tell(name, "libzip reads another name for it: the archive is inconsistent");
            continue;
        }
        const mode_t perms = full_mode & 0777;
        e.mode = unix_attrs && perms != 0 ? perms : (directory ? 0755 : 0644);
        out.push_back(std::move(e));
    }
    // Two files of one name ("a.txt" and "./a.txt"): the later would overwrite the earlier,
    // so which of them the archive means cannot be told.
    std::map<std::vector<std::string>, const entry*> files;
    for (const entry& e : out) {
        if (e.directory) continue;
        const auto [at, fresh] = files.emplace(e.parts, &e);
        if (!fresh) refused.tell(e.name, "it names the same file as " + shown(at->second->name));
    }
}

// The checks on the archive as a whole: stored data shared between entries, and the sizes
// the headers declare. The bytes actually written are held to the declared size later, so
// these bounds hold whatever the headers claim.
void check_expansion(const std::string& archive, const std::vector<member_extent>& layout,
                     refusals& refused) {
    const auto overlaps = unzip::overlapping(layout);
    for (const auto& [earlier, later] : overlaps)
        refused.tell(layout[later].name, "its data overlap those of " +
                                             shown(layout[earlier].name) +
                                             " (one stored stream made to stand for many files)");
    const uint64_t total = unzip::total_size(layout);
    if (total > unzip::MAX_TOTAL_SIZE)
        refused.tell(archive, "its files would take " + std::to_string(total) +
                                  " bytes, more than the " + std::to_string(unzip::MAX_TOTAL_SIZE) +
                                  " allowed");
    for (const member_extent& m : layout)
        if (const std::string why = unzip::expansion_problem(m); !why.empty())
            refused.tell(m.name, why);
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

// What to do about a failed write, after the system's reason.
const char* write_advice(int error) {
    return error == ENOSPC || error == EDQUOT ? "; the disk is full: make room and try again" : "";
}

// How an entry's copy ended.
enum class copied { ok, failed, longer_than_declared };

copied copy_out(zip_t* za, const entry& e, int dirfd, const std::string& leaf) {
    const int out =
        ::openat(dirfd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        std::fprintf(stderr, "%s: cannot write %s: %s%s\n", ME, shown(e.name).c_str(),
                     std::strerror(error), write_advice(error));
        return copied::failed;
    }
    zip_file_t* in = zip_fopen_index(za, e.index, 0);
    copied result = copied::ok;
    // The first failure is told: libzip's for reading, the system's for writing (errno is
    // kept at once, before another call can change it).
    std::string read_error = in ? "" : zip_strerror(za);
    int write_error = 0;
    zip_uint64_t written = 0;
    char buf[65536];
    while (in && read_error.empty() && write_error == 0 && result == copied::ok) {
        const zip_int64_t n = zip_fread(in, buf, sizeof buf);
        if (n < 0) {
            read_error = zip_file_strerror(in);
            break;
        }
        if (n == 0) break;
        // Headers can lie: the limits were checked against the declared size, so no more
        // than that is written.
        if (static_cast<zip_uint64_t>(n) > e.size - written) {
            result = copied::longer_than_declared;
            break;
        }
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                write_error = errno;
                break;
            }
            done += w;
        }
        written += static_cast<zip_uint64_t>(n);
    }
    if (in) zip_fclose(in);
    if (result == copied::ok && read_error.empty() && write_error == 0 &&
        ::fchmod(out, e.mode) != 0)
        write_error = errno;
    // A delayed write error (a full disk on a network file system) shows only here.
    if (::close(out) != 0 && write_error == 0 && read_error.empty() && result == copied::ok)
        write_error = errno;
    if (result == copied::longer_than_declared) {
        std::fprintf(stderr,
                     "%s: refused %s: its data are longer than its header says (%llu bytes)\n", ME,
                     shown(e.name).c_str(), static_cast<unsigned long long>(e.size));
    } else if (!read_error.empty()) {
        std::fprintf(stderr, "%s: cannot extract %s: %s\n", ME, shown(e.name).c_str(),
                     read_error.c_str());
        result = copied::failed;
    } else if (write_error != 0) {
        std::fprintf(stderr, "%s: cannot write %s: %s%s\n", ME, shown(e.name).c_str(),
                     std::strerror(write_error), write_advice(write_error));
        result = copied::failed;
    }
    if (result != copied::ok) ::unlinkat(dirfd, leaf.c_str(), 0); // no half-written file stays
    return result;
}

copied extract(zip_t* za, const entry& e, int target) {
    const size_t depth = e.directory ? e.parts.size() : e.parts.size() - 1;
    const int dirfd = open_parent(target, e.parts, depth);
    if (dirfd < 0) {
        std::fprintf(stderr, "%s: cannot make the folder of %s: %s\n", ME, shown(e.name).c_str(),
                     std::strerror(errno));
        return copied::failed;
    }
    copied result = copied::ok;
    if (e.directory) {
        if (::fchmod(dirfd, e.mode) != 0) {
            std::fprintf(stderr, "%s: cannot set the mode of %s: %s\n", ME, shown(e.name).c_str(),
                         std::strerror(errno));
            result = copied::failed;
        }
    } else {
        std::printf("  extracting: %s\n", shown(e.name).c_str());
        std::fflush(stdout);
        result = copy_out(za, e, dirfd, e.parts.back());
    }
    ::close(dirfd);
    return result;
}

// Makes the target folder and the folders above it where they are missing.
bool make_target(const std::string& path) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? path : path.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}

// The archive's host path. One named without a folder that is not in the current directory
// is looked for beside the extractor itself, where an installed package keeps the
// distribution's archive (<prefix>/libexec/vistrel), so that the installer runs from anywhere.
std::string archive_path(const std::string& drive_c, const char* dos_name) {
    const std::string here = vpc::dos_to_host_path(drive_c, "\\", dos_name);
    struct stat st {};
    if (here.empty() || std::strpbrk(dos_name, "\\/:") || ::stat(here.c_str(), &st) == 0)
        return here;
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return here;
    std::string beside(exe, static_cast<size_t>(n));
    beside = beside.substr(0, beside.rfind('/') + 1) + dos_name;
    return ::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? beside : here;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE [TARGET\\]\n", ME);
        return 1;
    }
    const std::string archive_name = shown(argv[1]);
    const std::string target_name = argc == 3 ? shown(argv[2]) : ".";
    const char* drive = std::getenv("PC_DRIVE_C");
    const std::string drive_c = drive && *drive ? drive : ".";
    const std::string archive = archive_path(drive_c, argv[1]);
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
        std::fprintf(stderr, "%s: cannot open %s: %s\n", ME, archive_name.c_str(),
                     zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return 1;
    }
    std::vector<member_extent> layout;
    std::string why;
    bool readable = unzip::read_layout(archive, layout, why);
    if (readable && layout.size() != static_cast<zip_uint64_t>(zip_get_num_entries(za, 0))) {
        why = "libzip counts another number of entries";
        readable = false;
    }
    if (!readable) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", ME, archive_name.c_str(), why.c_str());
        zip_discard(za);
        return 1;
    }
    std::vector<entry> entries;
    refusals refused;
    list_entries(za, layout, entries, refused);
    check_expansion(archive_name, layout, refused);
    if (refused.count > 0) {
        refused.tell_rest();
        std::fprintf(stderr, "%s: nothing extracted: %s was refused for the reasons above\n", ME,
                     archive_name.c_str());
        zip_discard(za);
        return EXIT_REFUSED;
    }

    std::printf("Archive %s, to %s\n", archive_name.c_str(), target_name.c_str());
    if (!make_target(target)) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", ME, shown(target).c_str(),
                     std::strerror(errno));
        zip_discard(za);
        return 1;
    }
    const int tfd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tfd < 0) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", ME, shown(target).c_str(),
                     std::strerror(errno));
        zip_discard(za);
        return 1;
    }
    int files = 0;
    copied result = copied::ok;
    for (const entry& e : entries) {
        result = extract(za, e, tfd);
        if (result != copied::ok) break;
        if (!e.directory) ++files;
    }
    ::close(tfd);
    zip_discard(za);
    // Found while writing, a lying header ends the extraction as a failed write does.
    if (result != copied::ok) return 1;
    std::printf("%d file%s extracted.\n", files, files == 1 ? "" : "s");
    return 0;
}
