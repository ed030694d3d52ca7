#include "platform/frontends/term_pictures.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace vpc {

namespace {

void append_number(std::string& out, unsigned n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", n);
    out += buf;
}

// A run of one sixel character: repeated with "!n" where that is shorter.
void append_run(std::string& out, char c, unsigned n) {
    if (n >= 4) {
        out += '!';
        append_number(out, n);
        out += c;
    } else {
        out.append(n, c);
    }
}

unsigned percent(uint32_t v8) {
    return (v8 * 100 + 127) / 255;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const uint8_t* d, size_t n) {
    std::string s;
    s.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = (uint32_t{d[i]} << 16) | (i + 1 < n ? uint32_t{d[i + 1]} << 8 : 0) |
                           (i + 2 < n ? uint32_t{d[i + 2]} : 0);
        s += kBase64[(v >> 18) & 63];
        s += kBase64[(v >> 12) & 63];
        s += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        s += i + 2 < n ? kBase64[v & 63] : '=';
    }
    return s;
}

// For each of `n` output columns (rows), the picture's column (row) it shows: the one under
// its middle.
std::vector<unsigned> source_positions(unsigned from, unsigned n) {
    std::vector<unsigned> at(n);
    for (unsigned i = 0; i < n; ++i)
        at[i] = std::min(from > 0 ? from - 1 : 0,
                         static_cast<unsigned>((2ull * i + 1) * from / (2ull * n)));
    return at;
}
std::vector<unsigned> source_columns(const IndexedPicture& p, unsigned w) {
    return source_positions(p.w, w);
}
std::vector<unsigned> source_rows(const IndexedPicture& p, unsigned h) {
    return source_positions(p.h, h);
}

} // namespace

void append_sixel(std::string& out, const IndexedPicture& p, unsigned w, unsigned h) {
    const std::vector<unsigned> xs = source_columns(p, w), ys = source_rows(p, h);
    // Which colours are used, and the register each gets: 1 and up in the colours' order,
    // so that register 0 keeps the black every sixel terminal starts it with.
    bool used[256] = {};
    for (uint8_t i : p.index)
        used[i] = true;
    unsigned reg[256] = {}, n = 0;
    for (unsigned c = 0; c < 256; ++c)
        if (used[c]) reg[c] = ++n;
    if (n == 256) {
        // Every register is needed: the darkest colour takes register 0, where it does least
        // harm under the picture.
        unsigned darkest = 0, dark_sum = ~0u;
        for (unsigned c = 0; c < 256; ++c) {
            const uint32_t rgb = p.palette[c];
            const unsigned sum = ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF);
            if (sum < dark_sum) dark_sum = sum, darkest = c;
        }
        for (unsigned c = darkest + 1; c < 256; ++c)
            --reg[c];
        reg[darkest] = 0;
    }
    // P2 = 1: pixels not drawn stay as they are (every pixel of the picture is drawn).
    out += "\x1bP0;1;0q\"1;1;";
    append_number(out, w);
    out += ';';
    append_number(out, h);
    for (unsigned c = 0; c < 256; ++c) {
        if (!used[c]) continue;
        const uint32_t rgb = p.palette[c];
        out += '#';
        append_number(out, reg[c]);
        out += ";2;";
        append_number(out, percent((rgb >> 16) & 0xFF));
        out += ';';
        append_number(out, percent((rgb >> 8) & 0xFF));
        out += ';';
        append_number(out, percent(rgb & 0xFF));
    }
    // Per band of six rows, the sixel bits of every colour in it, gathered in one pass.
    std::vector<uint8_t> bits(static_cast<size_t>(256) * w);
    std::vector<unsigned> colours;
    for (unsigned band = 0; band * 6 < h; ++band) {
        bool in_band[256] = {};
        colours.clear();
        for (unsigned j = 0; j < 6 && band * 6 + j < h; ++j) {
            const uint8_t* row = &p.index[static_cast<size_t>(ys[band * 6 + j]) * p.w];
            for (unsigned x = 0; x < w; ++x) {
                const uint8_t c = row[xs[x]];
                if (!in_band[c]) {
                    in_band[c] = true;
                    colours.push_back(c);
                    std::fill_n(&bits[static_cast<size_t>(c) * w], w, uint8_t{0});
                }
                bits[static_cast<size_t>(c) * w + x] |= static_cast<uint8_t>(1u << j);
            }
        }
        std::sort(colours.begin(), colours.end());
        bool first = true;
        for (unsigned c : colours) {
            const uint8_t* b = &bits[static_cast<size_t>(c) * w];
            unsigned last = w;
            while (last > 0 && b[last - 1] == 0)
                --last;
            if (!first) out += '$'; // back to the band's start for the next colour
            first = false;
            out += '#';
            append_number(out, reg[c]);
            unsigned x = 0;
            while (x < last) {
                unsigned run = 1;
                while (x + run < last && b[x + run] == b[x])
                    ++run;
                append_run(out, static_cast<char>(63 + b[x]), run);
                x += run;
            }
        }
        out += '-';
    }
    out += "\x1b\\";
}

void append_kitty(std::string& out, const IndexedPicture& p, unsigned w, unsigned h, unsigned id) {
    const std::vector<unsigned> xs = source_columns(p, w), ys = source_rows(p, h);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    size_t o = 0;
    for (unsigned y = 0; y < h; ++y) {
        const uint8_t* row = &p.index[static_cast<size_t>(ys[y]) * p.w];
        for (unsigned x = 0; x < w; ++x) {
            const uint32_t c = p.palette[row[xs[x]]];
            rgb[o++] = static_cast<uint8_t>(c >> 16);
            rgb[o++] = static_cast<uint8_t>(c >> 8);
            rgb[o++] = static_cast<uint8_t>(c);
        }
    }
    uLongf zn = compressBound(static_cast<uLong>(rgb.size()));
    std::vector<uint8_t> z(zn);
    const bool zipped =
        compress2(z.data(), &zn, rgb.data(), static_cast<uLong>(rgb.size()), 1) == Z_OK;
    const std::string data = zipped ? base64(z.data(), zn) : base64(rgb.data(), rgb.size());
    // Chunks of at most 4096 bytes of the encoded data, the keys on the first.
    constexpr size_t kChunk = 4096;
    for (size_t at = 0; at < data.size() || at == 0; at += kChunk) {
        const bool more = at + kChunk < data.size();
        out += "\x1b_G";
        if (at == 0) {
            out += "a=T,f=24,q=2,C=1,s=";
            append_number(out, w);
            out += ",v=";
            append_number(out, h);
            out += ",i=";
            append_number(out, id);
            out += ",p=1";
            if (zipped) out += ",o=z";
            out += ',';
        }
        out += more ? "m=1;" : "m=0;";
        out.append(data, at, std::min(kChunk, data.size() - at));
        out += "\x1b\\";
        if (data.empty()) break;
    }
}

void append_kitty_delete(std::string& out, unsigned id) {
    out += "\x1b_Ga=d,d=I,q=2,i=";
    append_number(out, id);
    out += "\x1b\\";
}

} // namespace vpc
