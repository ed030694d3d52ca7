// The extractor on any archive, run as the installer runs it (PKUNZIP.EXE A.ZIP OUT, drive C:
// a temporary folder). Whatever the archive holds: the run ends with 0, 1 or 2; nothing is
// written outside the target but what was there; no symbolic link is made; a refused archive
// leaves nothing at all behind; every file written is an entry's full contents.
//
// The extractor is a program of one file: it is compiled into this target with its main
// renamed (see CMakeLists.txt).
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz_input.h"

int pkunzip_main(int argc, char** argv);

namespace {

namespace fs = std::filesystem;

struct Place {
    fs::path root, drive, target, archive;
    Place() {
        char tmpl[] = "/tmp/vistrel-fuzz-unzip-XXXXXX";
        root = mkdtemp(tmpl);
        drive = root / "c";
        target = drive / "OUT";
        archive = drive / "A.ZIP";
        fs::create_directories(drive);
        setenv("PC_DRIVE_C", drive.c_str(), 1);
    }
};

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Place* place = new Place;
    const Place& p = *place;
    std::error_code ec;
    fs::remove_all(p.target, ec);
    {
        std::ofstream(p.archive, std::ios::binary)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    char prog[] = "PKUNZIP.EXE", arch[] = "A.ZIP", out[] = "OUT";
    char* argv[] = {prog, arch, out, nullptr};
    const int rc = pkunzip_main(3, argv);
    FUZZ_CHECK(rc == 0 || rc == 1 || rc == 2);

    // What the folders hold now: the archive, and below the target only what it wrote.
    for (auto it = fs::recursive_directory_iterator(p.root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& f = it->path();
        FUZZ_CHECK(!it->is_symlink());
        const bool inside = f == p.drive || f == p.archive || f == p.target ||
                            f.native().rfind(p.target.native() + "/", 0) == 0;
        FUZZ_CHECK(inside);
    }
    if (rc == 2) FUZZ_CHECK(!fs::exists(p.target));
    if (rc != 0) return 0;

    // Every regular file written holds the contents of the entry of its name (the last one,
    // where a name comes twice).
    int error = 0;
    zip_t* za = zip_open(p.archive.c_str(), ZIP_RDONLY, &error);
    FUZZ_CHECK(za != nullptr);
    std::set<std::string> seen;
    for (zip_int64_t i = zip_get_num_entries(za, 0) - 1; i >= 0; --i) {
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw || !*raw) continue;
        std::string name = raw;
        for (char& c : name)
            if (c == '\\') c = '/';
        if (name.back() == '/' || !seen.insert(fs::path(name).lexically_normal()).second) continue;
        const fs::path written = p.target / fs::path(name).lexically_normal();
        if (!fs::is_regular_file(written, ec)) continue;
        zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (!zf) continue;
        std::string want;
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(zf, buf, sizeof buf)) > 0)
            want.append(buf, static_cast<size_t>(n));
        zip_fclose(zf);
        if (n == 0) FUZZ_CHECK(contents(written) == want);
    }
    zip_discard(za);
    return 0;
}
