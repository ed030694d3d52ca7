// Archives for the extractor's tests, made with libzip: members in order, with Unix
// attributes (type and permission bits) as an archiver on Unix stores them.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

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

} // namespace testing_support
