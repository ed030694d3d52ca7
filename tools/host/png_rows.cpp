#include "tools/host/png_rows.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace host {

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
    char message[200]; // libpng's word on what went wrong
};

void read_bytes(png_structp png, png_bytep out, size_t n) {
    Input* in = static_cast<Input*>(png_get_io_ptr(png));
    if (n > in->size - in->pos) png_error(png, "the file ends early");
    std::memcpy(out, in->data + in->pos, n);
    in->pos += n;
}

void on_error(png_structp png, png_const_charp message) {
    Input* in = static_cast<Input*>(png_get_error_ptr(png));
    std::snprintf(in->message, sizeof in->message, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

void on_warning(png_structp, png_const_charp) {}

// The libpng structures, destroyed on every way out.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// The part that libpng may leave by its error jump: nothing in it owns memory, and the
// row buffer and the reducer belong to the caller. Each row goes to `reducer`, which is made
// once the header is read.
PngRows read_rows(Reader& r, int factor, uint8_t* row, std::unique_ptr<SourceReducer>& reducer) {
    if (setjmp(png_jmpbuf(r.png))) return PngRows::Failed;
    png_read_info(r.png, r.info);
    if (png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE) return PngRows::Interlaced;
    png_set_expand(r.png); // palettes and small greys to 8 bits, a transparent colour to alpha
    png_set_strip_16(r.png);
    png_set_gray_to_rgb(r.png);
    png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(r.png, r.info);
    const png_uint_32 w = png_get_image_width(r.png, r.info);
    const png_uint_32 h = png_get_image_height(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != static_cast<size_t>(w) * 4)
        png_error(r.png, "unexpected row layout");
    reducer = std::make_unique<SourceReducer>(static_cast<int>(w), static_cast<int>(h), factor);
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(r.png, row, nullptr);
        reducer->add_row(row);
    }
    return PngRows::Done;
}

} // namespace

PngRows decode_png_rows(std::span<const uint8_t> bytes, int factor, RgbaImage& out,
                        std::string& error) {
    if (bytes.size() < 24) {
        error = "the image cannot be decoded (too short): the file may be truncated or damaged";
        return PngRows::Failed;
    }
    // The width from the header, which must be the first chunk: the row buffer is made before
    // libpng reads anything, so that nothing is allocated where its error jump can land.
    const uint32_t width = (uint32_t{bytes[16]} << 24) | (uint32_t{bytes[17]} << 16) |
                           (uint32_t{bytes[18]} << 8) | bytes[19];
    std::unique_ptr<uint8_t[]> row(new uint8_t[static_cast<size_t>(width) * 4 + 16]);
    Input in{bytes.data(), bytes.size(), 0, {}};
    Reader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, on_error, on_warning);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info) {
        error = "not enough memory to decode the image";
        return PngRows::Failed;
    }
    png_set_read_fn(r.png, &in, read_bytes);
    std::unique_ptr<SourceReducer> reducer;
    const PngRows result = read_rows(r, factor, row.get(), reducer);
    if (result == PngRows::Failed)
        error = std::string("the image cannot be decoded (") + in.message +
                "): the file may be truncated or damaged";
    if (result == PngRows::Done) out = reducer->take();
    return result;
}

} // namespace host
