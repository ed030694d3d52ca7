#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tools/host/picture.h"
#include "tools/host/remap.h"

namespace host {

namespace {

uint8_t to_6bit(uint8_t v8) {
    return static_cast<uint8_t>((v8 * 63 + 127) / 255);
}

int luma(const IndexedPicture& pic, int i) {
    return 2 * pic.dac[i * 3] + 7 * pic.dac[i * 3 + 1] + pic.dac[i * 3 + 2];
}

// Exchanges two palette entries and the pixels that use them.
void swap_entries(IndexedPicture& pic, int a, int b) {
    if (a == b) return;
    for (int c = 0; c < 3; ++c)
        std::swap(pic.dac[a * 3 + c], pic.dac[b * 3 + c]);
    for (uint8_t& p : pic.pixels) {
        if (p == a)
            p = static_cast<uint8_t>(b);
        else if (p == b)
            p = static_cast<uint8_t>(a);
    }
}

// Entry 7 fills the screen around a picture once its palette is loaded, and the terminal's
// status text is drawn in entry 7 on entry 0: the darkest colour goes to 7, so that the picture
// stands on dark ground, and the brightest to 0, so that "DONE" stays readable.
void place_dark_and_bright(IndexedPicture& pic, int used) {
    constexpr int kSurround = 7, kTextGround = 0;
    if (used <= kSurround) {
        // Entry 7 is unused and black already; the brightest still goes to 0.
        int brightest = 0;
        for (int i = 1; i < used; ++i)
            if (luma(pic, i) > luma(pic, brightest)) brightest = i;
        swap_entries(pic, brightest, kTextGround);
        return;
    }
    int darkest = 0;
    for (int i = 1; i < used; ++i)
        if (luma(pic, i) < luma(pic, darkest)) darkest = i;
    swap_entries(pic, darkest, kSurround);
    int brightest = 0;
    for (int i = 1; i < used; ++i)
        if (i != kSurround && luma(pic, i) > luma(pic, brightest)) brightest = i;
    swap_entries(pic, brightest, kTextGround);
}

// Owns one libimagequant object.
template <typename T, void (*Destroy)(T*)> struct Liq {
    T* p = nullptr;
    ~Liq() {
        if (p) Destroy(p);
    }
};

// The share of each pixel's error carried on to its neighbours. Each pixel alone is nearest to
// the original with none; seen from a little way off, where neighbours blend, the picture
// comes closest with all of it, but full error diffusion speckles flat colours and dark
// gradients. Three quarters keeps most of the blend and little of the speckle.
constexpr float kCarry = 0.75f;

} // namespace

IndexedPicture quantize(const RgbaImage& fitted) {
    // The quantizer runs its loops on a team of threads. A picture has 12,000 pixels at most:
    // the team costs more than it saves, and its idle threads spin on the cores the sessions
    // and other programs need.
    static thread_local const bool one_thread = (omp_set_num_threads(1), true);
    (void)one_thread;
    IndexedPicture pic;
    pic.rows = fitted.height;

    Liq<liq_attr, liq_attr_destroy> attr{liq_attr_create()};
    if (!attr.p) throw std::runtime_error("the colour quantizer cannot start");
    liq_set_max_colors(attr.p, 256);
    // The DAC keeps 6 bits of each component: colours closer than that are one colour.
    liq_set_min_posterization(attr.p, 2);
    Liq<liq_image, liq_image_destroy> image{
        liq_image_create_rgba(attr.p, fitted.rgba.data(), fitted.width, fitted.height, 0)};
    if (!image.p) throw std::runtime_error("the colour quantizer refused the image");
    Liq<liq_result, liq_result_destroy> result;
    if (liq_image_quantize(image.p, attr.p, &result.p) != LIQ_OK)
        throw std::runtime_error("the colour quantizer failed");
    const liq_palette* palette = liq_get_palette(result.p);
    const int used = static_cast<int>(std::min(palette->count, 256u));
    for (int i = 0; i < used; ++i) {
        pic.dac[i * 3] = to_6bit(palette->entries[i].r);
        pic.dac[i * 3 + 1] = to_6bit(palette->entries[i].g);
        pic.dac[i * 3 + 2] = to_6bit(palette->entries[i].b);
    }
    pic.pixels = remap(fitted, pic.dac, used, kCarry);
    place_dark_and_bright(pic, used);
    return pic;
}

} // namespace host
