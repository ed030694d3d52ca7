#include <stb_image.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/host/picture.h"

namespace host {

std::optional<RgbaImage> decode_image(std::span<const uint8_t> bytes, std::string& error) {
    if (bytes.empty()) {
        error = "the file is empty";
        return std::nullopt;
    }
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int len = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
        error = std::string("not an image the host can read (") + stbi_failure_reason() +
                "); it reads PNG, JPEG, GIF, BMP, TGA and PPM/PGM";
        return std::nullopt;
    }
    // The decoder's conversion of a PGM or PPM file of 16-bit samples reads past its buffer
    // (and takes their bytes in the wrong order): such a file is refused.
    if (bytes[0] == 'P' && stbi_is_16_bit_from_memory(data, len)) {
        error = "a PGM or PPM file of 16 bits per sample, which the host does not read: save it "
                "with 8 bits per sample (maximum value 255)";
        return std::nullopt;
    }
    if (static_cast<long long>(w) * h > kMaxSourcePixels) {
        error = "the image is " + std::to_string(w) + " x " + std::to_string(h) +
                " pixels, more than the " + std::to_string(kMaxSourcePixels / 1000000) +
                " megapixels the host takes: scale it down first";
        return std::nullopt;
    }
    // For a GIF this is its first frame.
    stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
    if (!pixels) {
        error = std::string("the image cannot be decoded (") + stbi_failure_reason() +
                "): the file may be truncated or damaged";
        return std::nullopt;
    }
    RgbaImage image;
    image.width = w;
    image.height = h;
    image.rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return image;
}

std::optional<RgbaImage> load_image_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot open it (") + std::strerror(errno) + ")";
        return std::nullopt;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = std::string("cannot read it (") + std::strerror(errno) + ")";
        return std::nullopt;
    }
    return decode_image(bytes, error);
}

} // namespace host
