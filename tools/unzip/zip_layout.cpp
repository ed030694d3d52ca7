// The archive's layout from its own records: the end of central directory record (and its
// ZIP64 form), the central directory entries with their ZIP64 extra fields, and the fixed part
// of each local header, whose name and extra lengths may differ from the directory's.
#include "tools/unzip/zip_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace unzip {

namespace {

constexpr uint32_t SIG_LOCAL = 0x04034b50;
constexpr uint32_t SIG_CENTRAL = 0x02014b50;
constexpr uint32_t SIG_END = 0x06054b50;
constexpr uint32_t SIG_END64 = 0x06064b50;
constexpr uint32_t SIG_LOCATOR64 = 0x07064b50;
constexpr size_t END_SIZE = 22;
constexpr size_t END64_SIZE = 56;
constexpr size_t LOCATOR64_SIZE = 20;
constexpr size_t CENTRAL_SIZE = 46;
constexpr size_t LOCAL_SIZE = 30;
constexpr size_t MAX_COMMENT = 0xFFFF;
constexpr uint16_t EXTRA_ZIP64 = 0x0001;
constexpr uint32_t FULL32 = 0xFFFFFFFF;

// Owns the descriptor and closes it on every return path; copying is disabled because two owners
// would close it twice. A failed open leaves it negative, which read_layout checks before any
// read.
class file {
public:
    explicit file(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~file() {
        if (fd_ >= 0) ::close(fd_);
    }
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    int fd() const { return fd_; }
    // Exactly `n` bytes at `offset`, or false.
    bool read_at(uint64_t offset, size_t n, std::string& out) const {
        out.assign(n, '\0');
        size_t done = 0;
        while (done < n) {
            const ssize_t got =
                ::pread(fd_, out.data() + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            // End of file before `n` bytes counts as failure too, so callers never parse the zero
            // bytes that `out` was filled with.
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

// Reads a little-endian number of up to 8 bytes, starting from the highest: 50 4B 03 04 gives
// 04034B50h, which is SIG_LOCAL. It checks no bounds, so each caller must first make sure that `at
// + bytes` lies within `s`.
uint64_t le(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

struct directory_place {
    uint64_t entries;
    uint64_t offset;
    uint64_t size;
    uint64_t end_record; // where the end record (or its ZIP64 form) begins
};

// The end record nearest the end of the file whose comment fits in what follows it.
bool find_end(const file& f, uint64_t file_size, directory_place& d, std::string& why) {
    // The record can begin at most 22 + 65535 = 65557 bytes before the end when only its comment
    // follows, so no more than that is read.
    const uint64_t tail_size = std::min<uint64_t>(file_size, END_SIZE + MAX_COMMENT);
    std::string tail;
    if (tail_size < END_SIZE || !f.read_at(file_size - tail_size, tail_size, tail)) {
        why = "it is too short to be an archive";
        return false;
    }
    // Goes backwards from the last place where a whole record fits down to 0. The test with `at--
    // > 0` handles 0 without wrapping the unsigned index, and starting there keeps the fixed
    // fields read below within `tail`.
    for (size_t at = tail.size() - END_SIZE + 1; at-- > 0;) {
        if (le(tail, at, 4) != SIG_END || at + END_SIZE + le(tail, at + 20, 2) > tail.size())
            continue;
        const uint64_t end_at = file_size - tail_size + at;
        // Both disk numbers must be 0, because the offsets are used as positions in this one file.
        if (le(tail, at + 4, 2) != 0 || le(tail, at + 6, 2) != 0) {
            why = "it spans several disks";
            return false;
        }
        d = {le(tail, at + 10, 2), le(tail, at + 16, 4), le(tail, at + 12, 4), end_at};
        // One field at its maximum is enough to mean that the real values are in the ZIP64 record.
        if (d.entries != 0xFFFF && d.offset != FULL32 && d.size != FULL32) return true;
        // The ZIP64 end record, found through the locator just before this one.
        std::string loc, end64;
        // The order of these tests matters: the locator must be read and recognised before its
        // bytes 8 to 15 are used as the position of the ZIP64 record.
        if (end_at < LOCATOR64_SIZE || !f.read_at(end_at - LOCATOR64_SIZE, LOCATOR64_SIZE, loc) ||
            le(loc, 0, 4) != SIG_LOCATOR64 || !f.read_at(le(loc, 8, 8), END64_SIZE, end64) ||
            le(end64, 0, 4) != SIG_END64) {
            why = "its ZIP64 end record cannot be read";
            return false;
        }
        // The end mark moves to the ZIP64 record, so read_layout requires the directory to finish
        // before that record and not merely before the classic one.
        d = {le(end64, 32, 8), le(end64, 48, 8), le(end64, 40, 8), le(loc, 8, 8)};
        return true;
    }
    why = "it has no end of central directory record";
    return false;
}

// The ZIP64 extra field replaces, in this order, each of the three values that the entry
// holds as FFFFFFFFh.
bool apply_zip64(const std::string& extra, member_extent& m) {
    // Walks the extra field's blocks, each a 2-byte id and a 2-byte length followed by that many
    // bytes. A block that claims to run past the field fails the entry.
    for (size_t at = 0; at + 4 <= extra.size();) {
        const auto id = le(extra, at, 2);
        const size_t len = le(extra, at + 2, 2);
        if (at + 4 + len > extra.size()) return false;
        if (id == EXTRA_ZIP64) {
            size_t p = at + 4;
            for (uint64_t* v : {&m.size, &m.compressed_size, &m.header_offset}) {
                // Values that are not FFFFFFFFh take up no room in the block. With `size` and
                // `header_offset` marked but `compressed_size` at 1000, the first 8 bytes go to
                // `size` and the next 8 to `header_offset`.
                if (*v != FULL32) continue;
                if (p + 8 > at + 4 + len) return false;
                *v = le(extra, p, 8);
                p += 8;
            }
            return true;
        }
        at += 4 + len;
    }
    // Without a ZIP64 block the entry is good only if nothing was marked; a marker left in place
    // would otherwise be taken for a real size or offset.
    return m.size != FULL32 && m.compressed_size != FULL32 && m.header_offset != FULL32;
}

} // namespace

// Works from the end of the file: end record, whole directory, then each entry with its local
// header. On failure `out` may still hold the entries read before the bad one, so it is meaningful
// only when true is returned.
bool read_layout(const std::string& path, std::vector<member_extent>& out, std::string& why) {
    out.clear();
    const file f(path);
    struct stat st {};
    if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const auto file_size = static_cast<uint64_t>(st.st_size);
    directory_place d{};
    if (!find_end(f, file_size, d, why)) return false;
    std::string dir;
    // Subtracting after the first comparison avoids a sum that could wrap with 64-bit values.
    // Since each entry takes at least 46 bytes, the entry count is bounded by the directory's size
    // before it is used to reserve memory.
    if (d.offset > d.end_record || d.size > d.end_record - d.offset ||
        d.entries > d.size / CENTRAL_SIZE || !f.read_at(d.offset, d.size, dir)) {
        why = "its central directory lies outside the file";
        return false;
    }
    out.reserve(d.entries);
    size_t at = 0;
    for (uint64_t i = 0; i < d.entries; ++i) {
        if (at + CENTRAL_SIZE > dir.size() || le(dir, at, 4) != SIG_CENTRAL) {
            why = "its central directory is damaged";
            return false;
        }
        const size_t name_len = le(dir, at + 28, 2);
        const size_t extra_len = le(dir, at + 30, 2);
        const size_t comment_len = le(dir, at + 32, 2);
        // The three lengths are checked together before any is used, so the name and extra field
        // cut out below are complete.
        if (at + CENTRAL_SIZE + name_len + extra_len + comment_len > dir.size()) {
            why = "its central directory is damaged";
            return false;
        }
        // `data_end` stays 0 until the local header has been read, since the directory alone does
        // not tell where the data begin.
        member_extent m{dir.substr(at + CENTRAL_SIZE, name_len), le(dir, at + 42, 4), 0,
                        le(dir, at + 20, 4), le(dir, at + 24, 4)};
        // This must come before the local header is read, because `header_offset` may be only a
        // marker until then.
        if (!apply_zip64(dir.substr(at + CENTRAL_SIZE + name_len, extra_len), m)) {
            why = "the ZIP64 sizes of an entry are missing";
            return false;
        }
        at += CENTRAL_SIZE + name_len + extra_len + comment_len;

        std::string local;
        if (m.header_offset > d.offset || !f.read_at(m.header_offset, LOCAL_SIZE, local) ||
            le(local, 0, 4) != SIG_LOCAL) {
            why = "an entry's local header is not where the directory says";
            return false;
        }
        // The lengths come from the local header itself. A header at 100 with a 5-byte name and no
        // extra field puts the data at 100 + 30 + 5 = 135; with 20 compressed bytes, `data_end`
        // becomes 155.
        const uint64_t data_start =
            m.header_offset + LOCAL_SIZE + le(local, 26, 2) + le(local, 28, 2);
        // The size is compared first so that the subtraction cannot wrap below zero; data may end
        // exactly where the directory begins.
        if (m.compressed_size > d.offset || data_start > d.offset - m.compressed_size) {
            why = "an entry's data run into the central directory";
            return false;
        }
        m.data_end = data_start + m.compressed_size;
        out.push_back(std::move(m));
    }
    return true;
}

} // namespace unzip
