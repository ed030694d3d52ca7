// Archives for the extractor's tests, made with libzip: members in order, with Unix
// attributes (type and permission bits) as an archiver on Unix stores them.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

struct Member {
    std::string name;
    std::string data;
    mode_t mode = S_IFREG | 0644; // with the type bits, as an archiver on Unix stores it
};

// An archive of `members`, in order, with Unix attributes.
inline void make_zip(const std::string& path, const std::vector<Member>& members) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const Member& m : members) {
        zip_int64_t idx;
        if (S_ISDIR(m.mode)) {
            idx = zip_dir_add(za, m.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* src = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
            ASSERT_NE(src, nullptr);
            idx = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_RAW);
        }
        ASSERT_GE(idx, 0) << m.name << ": " << zip_strerror(za);
        ASSERT_EQ(zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0,
                                                   ZIP_OPSYS_UNIX,
                                                   static_cast<zip_uint32_t>(m.mode) << 16),
                  0);
    }
    ASSERT_EQ(zip_close(za), 0);
}

// ---- archives whose headers have been tampered with -----------------------------------------
// They start from an archive of one member made above, without an archive comment, so its end
// record is the last 22 bytes.

inline std::string zip_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void put_le(std::string& s, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint64_t get_le(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// An archive whose directory lists `names`, every one of them pointing at the same local
// header and compressed stream of `data`: the shape of an archive that makes many large
// files out of one small stream.
inline void make_shared_stream_zip(const std::string& path, const std::vector<std::string>& names,
                                   const std::string& data) {
    make_zip(path, {{names.at(0), data}});
    const std::string z = zip_bytes(path);
    ASSERT_GE(z.size(), 22u);
    const size_t eocd = z.size() - 22;
    ASSERT_EQ(get_le(z, eocd, 4), 0x06054b50u);
    const size_t cd = get_le(z, eocd + 16, 4);
    const size_t name_len = get_le(z, cd + 28, 2);
    const size_t extra_len = get_le(z, cd + 30, 2);
    const std::string extra = z.substr(cd + 46 + name_len, extra_len);
    std::string out = z.substr(0, cd); // the one local header and its data
    for (const std::string& name : names) {
        std::string h = z.substr(cd, 46);
        put_le(h, 28, name.size(), 2);
        put_le(h, 32, 0, 2); // no comment
        out += h + name + extra;
    }
    std::string end = z.substr(eocd, 22);
    put_le(end, 8, names.size(), 2);
    put_le(end, 10, names.size(), 2);
    put_le(end, 12, out.size() - cd, 4);
    out += end;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

// Makes the one member of the archive at `path` declare `size` uncompressed bytes, in its
// local header and in the directory alike; its data stay as they are.
inline void declare_size(const std::string& path, uint32_t size) {
    std::string z = zip_bytes(path);
    ASSERT_GE(z.size(), 22u);
    const size_t cd = get_le(z, z.size() - 22 + 16, 4);
    ASSERT_EQ(get_le(z, 0, 4), 0x04034b50u);
    ASSERT_EQ(get_le(z, cd, 4), 0x02014b50u);
    put_le(z, 22, size, 4);
    put_le(z, cd + 24, size, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << z;
}

} // namespace testing_support
