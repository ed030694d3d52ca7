/*
 * Finds the last complete picture in a program's terminal output and turns it into RGB pixels.
 * last_image scans the output for sixel sequences and then for kitty ones, hands each candidate to
 * its decoder and keeps the one that starts latest. The decoders fill a fresh DecodedImage and
 * return false on input they cannot use, so an image that is cut off leaves the earlier result
 * standing.
 */
#include "term_images.h"

#include <zlib.h>

#include <cstdlib>
#include <map>

namespace e2e {

namespace {

// The cursor position of the last CSI row;col H before `at`.
void cursor_before(const std::string& out, size_t at, DecodedImage& img) {
    // The nearest CSI in front of the image is the one looked at. When no H comes between it and
    // the image, or it holds no semicolon, row and col keep their -1. ESC[5;10H gives row 5,
    // column 10.
    const size_t csi = out.rfind("\x1b[", at);
    if (csi == std::string::npos) return;
    const size_t h = out.find('H', csi);
    if (h == std::string::npos || h > at) return;
    const std::string body = out.substr(csi + 2, h - csi - 2);
    const size_t semi = body.find(';');
    if (semi == std::string::npos) return;
    img.row = std::atoi(body.c_str());
    img.col = std::atoi(body.c_str() + semi + 1);
}

// Leaves `i` on the first character that is not a digit. With no digit there it returns 0 and does
// not move, so an omitted parameter counts as 0.
unsigned number(const std::string& s, size_t& i) {
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    return v;
}

// x and y are the pen, y being the top row of the current band of six. The raster attributes have
// to come before the first drawn pixel, since put refuses a set bit outside w by h and both start
// at 0.
bool decode_sixel(const std::string& body, DecodedImage& img) {
    size_t i = 0;
    std::map<unsigned, Rgb> colours;
    Rgb colour{0, 0, 0};
    unsigned x = 0, y = 0;
    auto put = [&](unsigned bits, unsigned n) {
        for (unsigned k = 0; k < n; ++k, ++x)
            for (unsigned j = 0; j < 6; ++j)
                if ((bits >> j) & 1) {
                    if (x >= img.w || y + j >= img.h) return false;
                    const size_t at = static_cast<size_t>(y + j) * img.w + x;
                    img.px[at] = colour;
                    img.set[at] = true;
                }
        return true;
    };
    while (i < body.size()) {
        const char c = body[i];
        if (c == '"') {
            ++i;
            std::vector<unsigned> p;
            for (;;) {
                p.push_back(number(body, i));
                if (i < body.size() && body[i] == ';') {
                    ++i;
                    continue;
                }
                break;
            }
            if (p.size() < 4) return false;
            img.w = p[2];
            img.h = p[3];
            img.px.assign(static_cast<size_t>(img.w) * img.h, Rgb{0, 0, 0});
            img.set.assign(img.px.size(), false);
        } else if (c == '#') {
            ++i;
            const unsigned reg = number(body, i);
            if (i < body.size() && body[i] == ';') {
                ++i;
                const unsigned space = number(body, i);
                unsigned v[3] = {0, 0, 0};
                for (unsigned& vi : v) {
                    if (i >= body.size() || body[i] != ';') return false;
                    ++i;
                    vi = number(body, i);
                }
                if (space != 2) return false;
                // Percent to 0-255, rounded: 50 gives (12750 + 50) / 100 = 128, and 100 gives 255.
                auto to8 = [](unsigned pc) { return static_cast<uint8_t>((pc * 255 + 50) / 100); };
                colours[reg] = Rgb{to8(v[0]), to8(v[1]), to8(v[2])};
            }
            // A register selected before it is defined gives black, as the map creates a zero Rgb
            // for it.
            colour = colours[reg];
        } else if (c == '!') {
            ++i;
            const unsigned n = number(body, i);
            if (i >= body.size()) return false;
            if (!put(static_cast<unsigned>(body[i] - 63), n)) return false;
            ++i;
        } else if (c == '$') {
            x = 0;
            ++i;
        } else if (c == '-') {
            x = 0;
            y += 6;
            ++i;
        } else if (c >= '?' && c <= '~') {
            if (!put(static_cast<unsigned>(c - 63), 1)) return false;
            ++i;
        } else {
            ++i;
        }
    }
    return img.w > 0;
}

// Characters outside the alphabet, such as padding and line breaks, are skipped. `bits` counts the
// bits not yet written out: "TQ==" gives 19 and 16, so v = 1232, whose upper 8 bits are 'M' and
// whose last 4 are dropped.
std::string unbase64(const std::string& s) {
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : s) {
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        else
            continue;
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((v >> bits) & 0xFF));
        }
    }
    return out;
}

// The kitty image whose first chunk starts at `at`; false when it is not complete.
bool decode_kitty(const std::string& out, size_t at, DecodedImage& img) {
    std::map<std::string, std::string> keys;
    std::string data;
    bool first = true;
    for (;;) {
        if (out.compare(at, 3, "\x1b_G") != 0) return false;
        const size_t semi = out.find(';', at);
        const size_t st = out.find("\x1b\\", at);
        if (semi == std::string::npos || st == std::string::npos || semi > st) return false;
        const std::string control = out.substr(at + 3, semi - at - 3);
        std::map<std::string, std::string> k;
        size_t i = 0;
        while (i < control.size()) {
            const size_t eq = control.find('=', i);
            const size_t comma = control.find(',', i);
            const size_t end = comma == std::string::npos ? control.size() : comma;
            if (eq == std::string::npos || eq > end) return false;
            k[control.substr(i, eq - i)] = control.substr(eq + 1, end - eq - 1);
            i = end + 1;
        }
        // Format, size and compression are read from the first chunk; from later ones just `m` and
        // the data count.
        if (first) keys = k;
        first = false;
        data += out.substr(semi + 1, st - semi - 1);
        at = st + 2;
        if (k["m"] != "1") break;
    }
    if (keys["a"] != "T" || keys["f"] != "24") return false;
    img.w = static_cast<unsigned>(std::atoi(keys["s"].c_str()));
    img.h = static_cast<unsigned>(std::atoi(keys["v"].c_str()));
    std::string raw = unbase64(data);
    if (keys["o"] == "z") {
        std::string plain(static_cast<size_t>(img.w) * img.h * 3, '\0');
        uLongf n = static_cast<uLongf>(plain.size());
        if (uncompress(reinterpret_cast<Bytef*>(plain.data()), &n,
                       reinterpret_cast<const Bytef*>(raw.data()),
                       static_cast<uLong>(raw.size())) != Z_OK ||
            n != plain.size())
            return false;
        raw.swap(plain);
    }
    // Three bytes a pixel, so a 2 x 1 image needs exactly 6; the copy below relies on this.
    if (raw.size() != static_cast<size_t>(img.w) * img.h * 3) return false;
    img.px.resize(static_cast<size_t>(img.w) * img.h);
    img.set.assign(img.px.size(), true);
    for (size_t p = 0; p < img.px.size(); ++p)
        img.px[p] = Rgb{static_cast<uint8_t>(raw[p * 3]), static_cast<uint8_t>(raw[p * 3 + 1]),
                        static_cast<uint8_t>(raw[p * 3 + 2])};
    return true;
}

} // namespace

DecodedImage last_image(const std::string& out) {
    // The last sixel image that is complete.
    DecodedImage best;
    size_t best_at = 0;
    for (size_t at = out.find("\x1bP"); at != std::string::npos; at = out.find("\x1bP", at + 2)) {
        const size_t q = out.find('q', at);
        const size_t st = out.find("\x1b\\", at);
        // A q past the terminator belongs to later output, so this sequence is not a sixel image.
        if (q == std::string::npos || st == std::string::npos || q > st) continue;
        DecodedImage img;
        if (!decode_sixel(out.substr(q + 1, st - q - 1), img)) continue;
        img.kind = DecodedImage::Sixel;
        cursor_before(out, at, img);
        best = std::move(img);
        best_at = at;
    }
    for (size_t at = out.find("\x1b_Ga=T"); at != std::string::npos;
         at = out.find("\x1b_Ga=T", at + 2)) {
        DecodedImage img;
        if (!decode_kitty(out, at, img)) continue;
        // The sixel pass has already run: a kitty image that starts before the best sixel is older
        // and must not replace it.
        if (at < best_at) continue;
        img.kind = DecodedImage::Kitty;
        cursor_before(out, at, img);
        best = std::move(img);
        best_at = at;
    }
    return best;
}

} // namespace e2e
