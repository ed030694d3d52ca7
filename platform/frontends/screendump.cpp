// PNG files: the monitor's `screendump` (what the adapter shows, screen_render.h) and the
// displays' screenshots (what a window shows).
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/board/host_file.h"
#include "platform/frontends/png_file.h"

namespace vpc {

namespace {
// Releases whatever was set up by the time write_png returns, whichever return it takes; libpng's
// structures go before the stream they write to.
struct PngFile {
    FILE* f = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (f) std::fclose(f);
    }
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp msg) {
    // The pointer is the caller's error string, given to png_create_write_struct. libpng does not
    // allow this handler to return, so it jumps back to the setjmp in write_png.
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error) *error = msg;
    png_longjmp(png, 1);
}
} // namespace

bool write_png(const std::string& path, const uint8_t* rgb, unsigned w, unsigned h,
               std::string& error) {
    // Built before the setjmp, so a jump back still finds the vector whole and the return frees
    // it. libpng wants non-const row pointers.
    std::vector<png_bytep> rows(h);
    for (unsigned y = 0; y < h; ++y)
        rows[y] = const_cast<uint8_t*>(rgb) + static_cast<size_t>(y) * w * 3;

    PngFile out;
    int open_error = 0;
    const int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC, open_error);
    if (fd < 0) {
        error = "cannot create " + path + ": " + open_error_text(open_error);
        return false;
    }
    // On success the stream owns the descriptor, so only a failed fdopen closes it by hand, after
    // errno has been read.
    out.f = fdopen(fd, "wb");
    if (!out.f) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, nullptr);
    if (out.png) out.info = png_create_info_struct(out.png);
    if (!out.png || !out.info) {
        error = "out of memory writing " + path;
        return false;
    }
    if (setjmp(png_jmpbuf(out.png))) {
        // Reached by the jump from on_png_error, which has left libpng's message in `error`.
        error = "writing " + path + ": " + error;
        return false;
    }
    png_init_io(out.png, out.f);
    png_set_IHDR(out.png, out.info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(out.png, out.info);
    png_write_image(out.png, rows.data());
    png_write_end(out.png, nullptr);
    // Bytes may still sit in the stdio buffer; flushing here lets a full disk be reported, as the
    // destructor ignores fclose's result.
    if (std::fflush(out.f) != 0) {
        error = "writing " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string screenshot_name() {
    char name[64];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // 30 characters with a four-digit year, well inside the buffer.
    std::strftime(name, sizeof name, "screenshot-%Y%m%d-%H%M%S.png", &tm);
    return name;
}

} // namespace vpc
