/*
 * Turns the bytes of an image file into an upright RGBA image, reduced by a whole factor chosen
 * from its size. decode_image first works through refusals that need no decoded pixels, then tries
 * the row-wise PNG decoder, and otherwise lets stb_image decode the whole picture and feeds its
 * rows to a SourceReducer. Both ways end in turn_upright. check_image_file stops after the header,
 * for a quick answer about a file without decoding it. A failure returns nothing or false, with
 * the reason in the error string.
 */
#include <stb_image.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <utility>

#include "tools/host/image_file.h"
#include "tools/host/jpeg_tables.h"
#include "tools/host/orientation.h"
#include "tools/host/picture.h"
#include "tools/host/png_rows.h"
#include "tools/host/source_reduce.h"

namespace host {

namespace {

const char* const kFormats = "it reads PNG, JPEG, GIF, BMP, TGA and PPM/PGM";

// The length is tested first, so that memcmp does not read past the end of a short file.
bool is_png(std::span<const uint8_t> bytes) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

// The decoder reads a header through these, from an open file, only as far as it needs.
struct FileReader {
    // Borrowed: check_image_file opens and closes it.
    int fd;
    bool at_end = false;
};

// A read error is reported like the end of the file, so the decoder just sees the data stop.
int read_cb(void* user, char* data, int size) {
    FileReader* f = static_cast<FileReader*>(user);
    const ssize_t n = read(f->fd, data, static_cast<size_t>(size));
    if (n <= 0) {
        f->at_end = true;
        return 0;
    }
    return static_cast<int>(n);
}

// Seeking beyond the end of a regular file succeeds; it is the next read, returning nothing, that
// sets at_end. A negative n steps back, which SEEK_CUR also allows.
void skip_cb(void* user, int n) {
    FileReader* f = static_cast<FileReader*>(user);
    if (lseek(f->fd, n, SEEK_CUR) < 0) f->at_end = true;
}

int eof_cb(void* user) {
    return static_cast<FileReader*>(user)->at_end ? 1 : 0;
}

} // namespace

// The sides are long long so that their product does not overflow as an int would: 100000 x 100000
// is 10,000,000,000. Exactly kMaxSourcePixels still passes.
bool check_dimensions(long long width, long long height, std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels: it has nothing to show";
        return false;
    }
    if (width * height > kMaxSourcePixels) {
        error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, more than the " + std::to_string(kMaxSourcePixels / 1000000) +
                " megapixels the host takes: scale it down first";
        return false;
    }
    return true;
}

std::optional<RgbaImage> decode_image(std::span<const uint8_t> bytes, std::string& error) {
    if (bytes.empty()) {
        error = "the file is empty";
        return std::nullopt;
    }
    // stb_image takes the length as an int, so the INT_MAX test is what makes the cast below
    // exact.
    if (bytes.size() > kMaxFileBytes || bytes.size() > INT_MAX) {
        error = "the image is " + std::to_string(bytes.size()) + " bytes, more than the " +
                std::to_string(kMaxFileBytes >> 20) + " MiB the host reads";
        return std::nullopt;
    }
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int len = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
        error = std::string("not an image the host can read (") + stbi_failure_reason() + "); " +
                kFormats;
        return std::nullopt;
    }
    // The decoder's conversion of a PGM or PPM file of 16-bit samples reads past its buffer
    // (and takes their bytes in the wrong order): such a file is refused.
    if (bytes[0] == 'P' && stbi_is_16_bit_from_memory(data, len)) {
        error = "a PGM or PPM file of 16 bits per sample, which the host does not read: save it "
                "with 8 bits per sample (maximum value 255)";
        return std::nullopt;
    }
    if (jpeg_has_oversized_huffman_table(bytes)) {
        error = "a JPEG file whose Huffman table lists more than 256 codes: the file is damaged";
        return std::nullopt;
    }
    // Tested on the header's sides, before memory for the whole picture is asked for.
    if (!check_dimensions(w, h, error)) return std::nullopt;
    // A camera stores a picture as its sensor lay and tags the way it was held: the reduction
    // is chosen for the picture as it is shown, and the picture is turned once it is reduced.
    const Orientation orientation = image_orientation(bytes);
    const bool swapped = swaps_sides(orientation);
    // A photo stored 4000 x 3000 and shown after a quarter turn is 3000 x 4000, so the sides are
    // passed exchanged.
    const int factor = swapped ? source_reduction(h, w) : source_reduction(w, h);
    // Done and Failed both end here, the latter with the error decode_png_rows was given; any
    // other result falls through to the whole decode.
    if (is_png(bytes)) {
        RgbaImage image;
        const PngRows r = decode_png_rows(bytes, factor, image, error);
        if (r == PngRows::Done) return turn_upright(std::move(image), orientation);
        if (r == PngRows::Failed) return std::nullopt;
        // Interlaced: decoded whole, below.
    }
    // For a GIF this is its first frame.
    stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
    if (!pixels) {
        error = std::string("the image cannot be decoded (") + stbi_failure_reason() +
                "): the file may be truncated or damaged";
        return std::nullopt;
    }
    // The load wrote w and h anew, so they are checked again before the rows are walked. The pixel
    // buffer belongs to this function and must be freed on this way out too.
    if (!check_dimensions(w, h, error)) {
        stbi_image_free(pixels);
        return std::nullopt;
    }
    // The factor is worked out again from the sides the load gave, since the rows added must match
    // them.
    SourceReducer reducer(w, h, swapped ? source_reduction(h, w) : source_reduction(w, h));
    for (int y = 0; y < h; ++y)
        reducer.add_row(pixels + static_cast<size_t>(y) * w * 4);
    // The pixels go before take() is called, so the reducer must not keep pointers into the rows
    // it was given.
    stbi_image_free(pixels);
    return turn_upright(reducer.take(), orientation);
}

std::optional<RgbaImage> load_image_file(const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_image_file(path, bytes, error)) return std::nullopt;
    return decode_image(bytes, error);
}

// Passing here does not promise that decode_image succeeds: a 16-bit PPM or damaged pixel data is
// only found there.
bool check_image_file(const std::string& path, std::string& error) {
    uint64_t size = 0;
    const int fd = open_image_file(path, size, error);
    if (fd < 0) return false;
    FileReader reader{fd};
    // The order is fixed by the stb_image struct: read, skip, end of file.
    const stbi_io_callbacks callbacks{read_cb, skip_cb, eof_cb};
    int w = 0, h = 0, channels = 0;
    const bool known = stbi_info_from_callbacks(&callbacks, &reader, &w, &h, &channels) != 0;
    close(fd);
    if (!known) {
        error = std::string("not an image the host can read (") + stbi_failure_reason() + "); " +
                kFormats;
        return false;
    }
    return check_dimensions(w, h, error);
}

} // namespace host
