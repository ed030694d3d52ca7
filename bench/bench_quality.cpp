// Picture quality: how close the terminal's 256-colour picture comes to the original. Each of
// a fixed set of pictures made by code is converted by the host (as a whole process, its
// record written to a file: the palette and the pixels the terminal gets) and, in the same
// run, by ImageMagick's convert resizing to the same size and reducing to 256 colours. Each
// result is measured against an exact linear-light downscale of the original: the mean
// CIEDE2000 difference over the pixels, and the same once both pictures are blurred a little
// (a Gaussian of one pixel, in linear light) as neighbouring pixels blend seen from a few
// steps off, where a dithered picture comes into its own; with the time each program took.
// VISTREL_HOST_BIN in the environment names another host program to measure.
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
#include <cstdlib>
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

using quality::Scene;

constexpr int kRuns = 3; // each conversion's time is the middle one of these

// Pixels in linear light, red, green and blue, row by row.
using Light = std::vector<double>;

// The original reduced to `w` × `h` in linear light, each output pixel the exact area
// average of the source pixels it covers (fractions of pixels at its edges included).
Light reference(const Scene& s, int w, int h) {
    Light lin(s.rgb.size());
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
    Light out;
    out.reserve(static_cast<size_t>(w) * h * 3);
    for (int oy = 0; oy < h; ++oy)
        for (int ox = 0; ox < w; ++ox) {
            double c[3] = {0, 0, 0};
            for (const auto& [y, fy] : wy[static_cast<size_t>(oy)])
                for (const auto& [x, fx] : wx[static_cast<size_t>(ox)])
                    for (int k = 0; k < 3; ++k)
                        c[k] += fx * fy * lin[(static_cast<size_t>(y) * s.w + x) * 3 + k];
            out.insert(out.end(), c, c + 3);
        }
    return out;
}

// 8-bit sRGB pixels in linear light.
Light light_of(const std::vector<uint8_t>& rgb) {
    Light out(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i)
        out[i] = quality::srgb_to_linear(rgb[i]);
    return out;
}

// A Gaussian blur of one pixel's deviation, the edges repeated outwards.
Light blurred(const Light& in, int w, int h) {
    constexpr int r = 3;
    double k[2 * r + 1], total = 0;
    for (int i = -r; i <= r; ++i)
        total += k[i + r] = std::exp(-0.5 * i * i);
    Light across(in.size()), out(in.size());
    auto at = [w](int x, int y, int c) { return (static_cast<size_t>(y) * w + x) * 3 + c; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int i = -r; i <= r; ++i)
                    v += k[i + r] * in[at(std::clamp(x + i, 0, w - 1), y, c)];
                across[at(x, y, c)] = v / total;
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int i = -r; i <= r; ++i)
                    v += k[i + r] * across[at(x, std::clamp(y + i, 0, h - 1), c)];
                out[at(x, y, c)] = v / total;
            }
    return out;
}

double mean_difference(const Light& a, const Light& b) {
    double sum = 0;
    const size_t n = a.size() / 3;
    for (size_t i = 0; i < n; ++i)
        sum += quality::ciede2000(quality::linear_to_lab(a[i * 3], a[i * 3 + 1], a[i * 3 + 2]),
                                  quality::linear_to_lab(b[i * 3], b[i * 3 + 1], b[i * 3 + 2]));
    return sum / static_cast<double>(n);
}

// Both figures of a picture against the reference: pixel by pixel, and blurred.
struct Figures {
    double pixels = 0, blurred = 0;
};
Figures measure(const Light& ref, const Light& ref_blurred, const std::vector<uint8_t>& rgb, int w,
                int h) {
    const Light shown = light_of(rgb);
    return {mean_difference(ref, shown), mean_difference(ref_blurred, blurred(shown, w, h))};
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
    Figures host;
    double host_s = 0;
    std::optional<Figures> peer;
    std::optional<double> peer_s;
};

// A figure, or "-" where there is none.
std::string cell(std::optional<double> v) {
    char buf[32];
    if (!v) return "-";
    std::snprintf(buf, sizeof buf, "%.3f", *v);
    return buf;
}

} // namespace

int main() {
    char dir[] = "/tmp/vistrel-quality-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("bench_quality: cannot make a folder in /tmp");
        return 1;
    }
    const char* other_host = std::getenv("VISTREL_HOST_BIN");
    const std::string host_bin = other_host && *other_host ? other_host : VISTREL_HOST_BIN;
    const std::string convert = find_convert();
    std::printf("Picture quality of %s: mean CIEDE2000 difference from an exact linear-light\n"
                "downscale (lower is better), pixel by pixel and blurred by one pixel, and wall\n"
                "time of the whole conversion (middle of %d runs).\n",
                host_bin.c_str(), kRuns);
    if (convert.empty())
        std::printf("ImageMagick's convert is not installed (/usr/bin/convert): its columns are "
                    "left out. `make deps` installs it.\n");
    std::printf("\n%-9s %-9s %4s %9s %9s %9s %9s %8s %8s\n", "picture", "size", "rows", "host",
                "IM", "host blur", "IM blur", "host s", "IM s");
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
        const int w = host::kPictureWidth;
        const int h = std::min(host::natural_rows(s.w, s.h), host::kMaxRows);
        const Light ref = reference(s, w, h);
        const Light ref_blurred = blurred(ref, w, h);

        Row row{s.name, {}, 0, {}, {}};
        const auto host_s = timed({host_bin, "--quiet", "--save-record", rec, png});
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
        row.host = measure(ref, ref_blurred, shown, w, h);
        row.host_s = *host_s;

        if (!convert.empty()) {
            const std::string size = std::to_string(w) + "x" + std::to_string(h) + "!";
            const auto t = timed({convert, png, "-resize", size, "-colors", "256", ppm});
            int pw = 0, ph = 0, n = 0;
            stbi_uc* px = t ? stbi_load(ppm.c_str(), &pw, &ph, &n, 3) : nullptr;
            if (px && pw == w && ph == h) {
                row.peer =
                    measure(ref, ref_blurred, std::vector<uint8_t>(px, px + w * h * 3), w, h);
                row.peer_s = *t;
            } else {
                std::printf("(convert gave no %dx%d picture for %s: its columns are left out)\n", w,
                            h, s.name.c_str());
            }
            stbi_image_free(px);
        }
        const std::string dims = std::to_string(s.w) + "x" + std::to_string(s.h);
        std::printf(
            "%-9s %-9s %4d %9.3f %9s %9.3f %9s %8.3f %8s\n", s.name.c_str(), dims.c_str(), h,
            row.host.pixels, cell(row.peer ? row.peer->pixels : std::optional<double>()).c_str(),
            row.host.blurred, cell(row.peer ? row.peer->blurred : std::optional<double>()).c_str(),
            row.host_s, cell(row.peer_s).c_str());
        rows.push_back(row);
        for (const std::string& f : {png, rec, ppm})
            unlink(f.c_str());
    }
    rmdir(dir);
    if (rows.empty()) return 1;

    Figures host_mean, peer_mean;
    bool every = true, all_peer = true;
    for (const Row& r : rows) {
        host_mean.pixels += r.host.pixels / static_cast<double>(rows.size());
        host_mean.blurred += r.host.blurred / static_cast<double>(rows.size());
        if (r.peer) {
            peer_mean.pixels += r.peer->pixels / static_cast<double>(rows.size());
            peer_mean.blurred += r.peer->blurred / static_cast<double>(rows.size());
            every = every && r.host.pixels <= r.peer->pixels;
        } else {
            all_peer = false;
        }
    }
    std::printf("%-9s %-9s %4s %9.3f %9s %9.3f %9s\n", "mean", "", "", host_mean.pixels,
                cell(all_peer ? peer_mean.pixels : std::optional<double>()).c_str(),
                host_mean.blurred,
                cell(all_peer ? peer_mean.blurred : std::optional<double>()).c_str());
    if (all_peer)
        std::printf("\nPixel by pixel the host is %s ImageMagick on every picture, and %s on the "
                    "average.\n",
                    every ? "as close as or closer than" : "NOT as close as",
                    host_mean.pixels < peer_mean.pixels ? "closer" : "NOT closer");
    return status;
}
