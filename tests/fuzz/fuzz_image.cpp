// The picture host's decoding of an image file and its fit to the terminal's window, on any
// bytes. A file is either refused with a reason or decoded to an image of its stated size;
// a decoded image fits, both framed and cropped, to 100-pixel rows, at most 120 of them, and
// becomes a picture of that many rows with a 6-bit palette. The orientation tag is read from
// the file, and from the bytes taken as TIFF data, without reading past them.
#include <span>
#include <string>

#include "fuzz_input.h"
#include "tools/host/orientation.h"
#include "tools/host/picture.h"

namespace {
// Larger images take long to resize and tell nothing new; their decoding is still tried.
constexpr long long kLargestFitted = 1 << 16;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    for (const host::Orientation o :
         {host::image_orientation(bytes), host::tiff_orientation(bytes)})
        FUZZ_CHECK(static_cast<int>(o) >= 1 && static_cast<int>(o) <= 8);
    std::string error;
    const auto image = host::decode_image(bytes, error);
    if (!image) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    // The decoder refuses an image of no pixels: every image it gives can be fitted.
    FUZZ_CHECK(image->width > 0 && image->height > 0);
    FUZZ_CHECK(image->rgba.size() == static_cast<size_t>(image->width) * image->height * 4);
    if (static_cast<long long>(image->width) * image->height > kLargestFitted) return 0;

    const int natural = host::natural_rows(image->width, image->height);
    FUZZ_CHECK(natural >= 1);
    for (const host::Framing framing : {host::Framing::Fit, host::Framing::Crop}) {
        const host::RgbaImage fitted = host::fit_to_window(*image, framing);
        FUZZ_CHECK(fitted.width == host::kPictureWidth);
        FUZZ_CHECK(fitted.height >= 1 && fitted.height <= host::kMaxRows);
        FUZZ_CHECK(fitted.height == (natural < host::kMaxRows ? natural : host::kMaxRows));
        FUZZ_CHECK(fitted.rgba.size() == static_cast<size_t>(fitted.width) * fitted.height * 4);
        for (size_t i = 3; i < fitted.rgba.size(); i += 4)
            FUZZ_CHECK(fitted.rgba[i] == 255);        // opaque: transparency was laid on black
        if (framing == host::Framing::Crop) continue; // quantizing once tells enough
        const host::IndexedPicture picture = host::quantize(fitted);
        FUZZ_CHECK(picture.rows == fitted.height);
        FUZZ_CHECK(picture.pixels.size() ==
                   static_cast<size_t>(picture.rows) * host::kPictureWidth);
        for (const uint8_t v : picture.dac)
            FUZZ_CHECK(v <= 63);
    }
    return 0;
}
