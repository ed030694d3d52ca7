// Picture quality: how close the terminal's 256-colour picture comes to the original. Each of
// a fixed set of pictures made by code is converted by the host (as a whole process, its
// record written to a file: the palette and the pixels the terminal gets) and, in the same
// run, by ImageMagick's convert resizing to the same size and reducing to 256 colours. Each
// result is measured against an exact linear-light downscale of the original: the mean
// CIEDE2000 difference over the pixels, with the time each program took.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "colour_difference.h"
#include "quality_scenes.h"
#include "tools/host/picture.h"
#include "tools/host/record.h"

extern char** environ;

namespace {

using quality::Lab;
using quality::Scene;

constexpr int kRuns = 3; // each conversion's time is the middle one of these

// The original reduced to `w` × `h` in linear light, each output pixel the exact area
// average of the source pixels it covers (fractions of pixels at its edges included).
std::vector<Lab> reference(const Scene& s, int w, int h) {
    std::vector<double> lin(s.rgb.size());
    for (size_t i = 0; i < s.rgb.size(); ++i)
        lin[i] = quality::srgb_to_linear(s.rgb[i]);
    // The share of each source column (row) in each output column (row).
    auto weights = [](int in, int out) {
        std::vector<std::vector<std::pair<int, double>>> wt(static_cast<size_t>(out));
        const double step = static_cast<double>(in) / out;
        for (int o = 0; o < out; ++o) {
            const double a = o * step, b = (o + 1) * step;
            for (int i = static_cast<int>(a); i < std::min(in, static_cast<int>(std::ceil(b)));
                 ++i) {
                const double part = std::min<double>(b, i + 1) - std::max<double>(a, i);
                if (part > 0) wt[static_cast<size_t>(o)].push_back({i, part / step});
            }
        }
        return wt;
    };
    const auto wx = weights(s.w, w), wy = weights(s.h, h);
    std::vector<Lab> out;
    out.reserve(static_cast<size_t>(w) * h);
    for (int oy = 0; oy < h; ++oy)
        for (int ox = 0; ox < w; ++ox) {
            double c[3] = {0, 0, 0};
            for (const auto& [y, fy] : wy[static_cast<size_t>(oy)])
                for (const auto& [x, fx] : wx[static_cast<size_t>(ox)])
                    for (int k = 0; k < 3; ++k)
                        c[k] += fx * fy * lin[(static_cast<size_t>(y) * s.w + x) * 3 + k];
            out.push_back(quality::linear_to_lab(c[0], c[1], c[2]));
        }
    return out;
}

double mean_difference(const std::vector<Lab>& ref, const std::vector<uint8_t>& rgb) {
    double sum = 0;
    for (size_t i = 0; i < ref.size(); ++i)
        sum += quality::ciede2000(ref[i],
                                  quality::srgb_to_lab(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]));
    return sum / static_cast<double>(ref.size());
}

// Runs a program to its end: its wall time in seconds, or nothing when it could not be
// started or did not exit with 0.
std::optional<double> run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return t;
}

// The middle of kRuns times, or nothing when a run failed.
std::optional<double> timed(const std::vector<std::string>& args) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto t = run(args);
        if (!t) return std::nullopt;
        times.push_back(*t);
    }
    std::sort(times.begin(), times.end());
    return times[kRuns / 2];
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Debian's ImageMagick, where it is installed.
std::string find_convert() {
    for (const char* p : {"/usr/bin/convert", "/usr/bin/convert-im6.q16"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

struct Row {
    std::string name;
    double host_de = 0, host_s = 0;
    std::optional<double> peer_de, peer_s;
};

} // namespace

int main() {
    char dir[] = "/tmp/vistrel-quality-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("bench_quality: cannot make a folder in /tmp");
        return 1;
    }
    const std::string convert = find_convert();
    std::printf("Picture quality: mean CIEDE2000 difference from an exact linear-light downscale "
                "(lower is better),\nand wall time of the whole conversion (middle of %d runs).\n",
                kRuns);
    if (convert.empty())
        std::printf("ImageMagick's convert is not installed (/usr/bin/convert): its columns are "
                    "left out. `make deps` installs it.\n");
    std::printf("\n%-10s %-10s %6s %10s %10s %10s %10s\n", "picture", "size", "rows", "host dE00",
                "IM dE00", "host s", "IM s");
    std::vector<Row> rows;
    int status = 0;
    for (const Scene& s : quality::make_scenes()) {
        const std::string png = std::string(dir) + "/" + s.name + ".png";
        const std::string rec = std::string(dir) + "/" + s.name + ".rec";
        const std::string ppm = std::string(dir) + "/" + s.name + ".ppm";
        if (!stbi_write_png(png.c_str(), s.w, s.h, 3, s.rgb.data(), s.w * 3)) {
            std::fprintf(stderr, "bench_quality: cannot write %s\n", png.c_str());
            return 1;
        }
        const int h = std::min(host::natural_rows(s.w, s.h), host::kMaxRows);
        const std::vector<Lab> ref = reference(s, host::kPictureWidth, h);

        Row row{s.name};
        const auto host_s = timed({VISTREL_HOST_BIN, "--quiet", "--save-record", rec, png});
        host::IndexedPicture pic;
        std::string error;
        if (!host_s || !host::parse_record(file_bytes(rec), pic, error) || pic.rows != h) {
            std::fprintf(stderr,
                         "bench_quality: the host did not make a record of %d rows of %s %s\n", h,
                         png.c_str(), error.c_str());
            status = 1;
            continue;
        }
        std::vector<uint8_t> shown;
        for (const uint8_t p : pic.pixels)
            for (int c = 0; c < 3; ++c)
                shown.push_back(host::dac_to_8bit(pic.dac[p * 3 + c]));
        row.host_de = mean_difference(ref, shown);
        row.host_s = *host_s;

        if (!convert.empty()) {
            const std::string size =
                std::to_string(host::kPictureWidth) + "x" + std::to_string(h) + "!";
            const auto t = timed({convert, png, "-resize", size, "-colors", "256", ppm});
            int w = 0, ph = 0, n = 0;
            stbi_uc* px = t ? stbi_load(ppm.c_str(), &w, &ph, &n, 3) : nullptr;
            if (px && w == host::kPictureWidth && ph == h) {
                row.peer_de = mean_difference(ref, std::vector<uint8_t>(px, px + w * h * 3));
                row.peer_s = *t;
            } else {
                std::printf("(convert gave no %dx%d picture for %s: its columns are left out)\n",
                            host::kPictureWidth, h, s.name.c_str());
            }
            stbi_image_free(px);
        }
        const std::string dims = std::to_string(s.w) + "x" + std::to_string(s.h);
        std::printf(
            "%-10s %-10s %6d %10.3f %10s %10.3f %10s\n", s.name.c_str(), dims.c_str(), h,
            row.host_de, row.peer_de ? std::to_string(*row.peer_de).substr(0, 5).c_str() : "-",
            row.host_s, row.peer_s ? std::to_string(*row.peer_s).substr(0, 5).c_str() : "-");
        rows.push_back(row);
        for (const std::string& f : {png, rec, ppm})
            unlink(f.c_str());
    }
    rmdir(dir);

    double host_sum = 0, peer_sum = 0;
    bool every = true, all_peer = !rows.empty();
    for (const Row& r : rows) {
        host_sum += r.host_de;
        if (r.peer_de) {
            peer_sum += *r.peer_de;
            every = every && r.host_de <= *r.peer_de;
        } else {
            all_peer = false;
        }
    }
    if (!rows.empty())
        std::printf("%-10s %-10s %6s %10.3f %10s\n", "mean", "", "", host_sum / rows.size(),
                    all_peer ? std::to_string(peer_sum / rows.size()).substr(0, 5).c_str() : "-");
    if (all_peer)
        std::printf("\nThe host is %s ImageMagick on every picture, and %s on the average.\n",
                    every ? "as close as or closer than" : "NOT as close as",
                    host_sum < peer_sum ? "closer" : "NOT closer");
    return status;
}
