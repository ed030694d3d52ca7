/*
 * Makes image files for tests and reads files back, each function working alone from a path.
 * Common formats go through the stb writer chosen by the file's ending, while GIF, the one-colour
 * PNG and the BMP header are assembled byte by byte in a string and written out at once. The PNG
 * path frames its parts with the chunk helpers and feeds zlib one row at a time, so only
 * compressed data piles up. The writers report failure by returning false, the readers by
 * returning something empty.
 */
#include "image_files.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace testing_support {

namespace {

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the ending.
bool ends_with(const std::string& s, const char* end) {
    const std::string e = end;
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// PNG stores its numbers high byte first: 258 goes out as 0, 0, 1, 2.
void put_be32(std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// A PNG chunk: length, type, data and the CRC of type and data.
void chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
}

} // namespace

// The match is case-sensitive, and an ending not listed here returns false without creating a
// file.
bool write_image(const std::string& path, const RgbImage& img) {
    const uint8_t* d = img.rgb.data();
    if (ends_with(path, ".png")) return stbi_write_png(path.c_str(), img.w, img.h, 3, d, img.w * 3);
    if (ends_with(path, ".jpg")) return stbi_write_jpg(path.c_str(), img.w, img.h, 3, d, 95);
    if (ends_with(path, ".bmp")) return stbi_write_bmp(path.c_str(), img.w, img.h, 3, d);
    if (ends_with(path, ".tga")) return stbi_write_tga(path.c_str(), img.w, img.h, 3, d);
    if (ends_with(path, ".ppm")) {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << img.w << " " << img.h << "\n255\n";
        out.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(img.rgb.size()));
        return static_cast<bool>(out);
    }
    return false;
}

bool write_gif(const std::string& path, int w, int h, const std::vector<Rgb>& frames) {
    // A global table of four colours (the frames' colours, the rest black); every frame is a
    // run of one index. The data is LZW with a clear code after every two literal codes, so
    // that the code width stays at three bits and nothing needs compressing.
    std::string g = "GIF89a";
    auto le16 = [&](int v) {
        g.push_back(static_cast<char>(v & 0xFF));
        g.push_back(static_cast<char>(v >> 8));
    };
    le16(w);
    le16(h);
    g.push_back(static_cast<char>(0xF1)); // global table, 8 bits a colour, 4 entries
    g.push_back(0);
    g.push_back(0);
    for (int i = 0; i < 4; ++i) {
        const Rgb c = i < static_cast<int>(frames.size()) ? frames[static_cast<size_t>(i)] : Rgb{};
        g.push_back(static_cast<char>(c.r));
        g.push_back(static_cast<char>(c.g));
        g.push_back(static_cast<char>(c.b));
    }
    // Loop for ever (the application extension animations carry).
    g += std::string("\x21\xFF\x0B", 3) + "NETSCAPE2.0" + std::string("\x03\x01\x00\x00\x00", 5);
    // Frame number f doubles as its colour index, so frames past the fourth have no table entry
    // and are left out.
    for (size_t f = 0; f < frames.size() && f < 4; ++f) {
        g += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8); // 0.1 s a frame
        g.push_back(0x2C);
        le16(0);
        le16(0);
        le16(w);
        le16(h);
        g.push_back(0);
        // Indexes 0 to 3 are colours, which makes 4 the clear code and 5 the end code, each code
        // three bits wide.
        g.push_back(2); // minimum code size: four colours
        std::string data;
        uint32_t acc = 0;
        int bits = 0;
        // Codes are packed low bits first. In frame 1 the codes 4, 1, 1 give 4 + 8 + 64 = 76: one
        // byte 0x4C goes out and one bit waits for the next code.
        auto code = [&](uint32_t c) {
            acc |= c << bits;
            bits += 3;
            while (bits >= 8) {
                data.push_back(static_cast<char>(acc & 0xFF));
                acc >>= 8;
                bits -= 8;
            }
        };
        const long pixels = static_cast<long>(w) * h;
        for (long i = 0; i < pixels; ++i) {
            // After a clear, the second literal makes the decoder add entry 6. A third would add
            // 7, fill the three-bit range and make it read four-bit codes.
            if (i % 2 == 0) code(4); // clear
            code(static_cast<uint32_t>(f));
        }
        code(5); // end of information
        if (bits > 0) data.push_back(static_cast<char>(acc & 0xFF));
        // A block's length is a single byte, so the data is cut at 255: 600 bytes become 255, 255
        // and 90. The zero after the loop ends the list.
        for (size_t at = 0; at < data.size(); at += 255) {
            const std::string block = data.substr(at, 255);
            g.push_back(static_cast<char>(block.size()));
            g += block;
        }
        g.push_back(0);
    }
    g.push_back(0x3B);
    std::ofstream out(path, std::ios::binary);
    out << g;
    return static_cast<bool>(out);
}

bool write_grey_png(const std::string& path, int w, int h, uint8_t grey) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_be32(ihdr, static_cast<uint32_t>(w));
    put_be32(ihdr, static_cast<uint32_t>(h));
    ihdr += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey
    chunk(png, "IHDR", ihdr);
    z_stream z{};
    deflateInit(&z, 1);
    // One byte longer than the pixels, since each PNG row starts with its filter type. All rows
    // are alike, so this one buffer serves for each.
    std::string row(static_cast<size_t>(w) + 1, static_cast<char>(grey));
    row[0] = 0; // no filter
    std::string idat;
    char buf[65536];
    // Runs h + 1 times: the extra pass has no input and only finishes the stream.
    for (int y = 0; y <= h; ++y) {
        const bool last = y == h;
        z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        // A completely filled buffer means deflate may hold more output, so it is called again
        // until it leaves room.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary);
    out << png;
    return static_cast<bool>(out);
}

bool write_bmp_header(const std::string& path, int w, int h) {
    // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored as
    // 16.
    const uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
    std::string b = "BM";
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto le16 = [&](uint16_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>(v >> 8));
    };
    // Counts the headers, 14 + 40 bytes, and the single row really written, whatever h says.
    le32(54 + row); // file size
    le32(0);
    le32(54); // pixels' offset
    le32(40); // the Windows header
    le32(static_cast<uint32_t>(w));
    le32(static_cast<uint32_t>(h));
    le16(1);
    le16(24);
    le32(0); // no compression
    le32(row);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    b += std::string(row, '\x7f');
    std::ofstream out(path, std::ios::binary);
    out << b;
    return static_cast<bool>(out);
}

bool write_sparse_file(const std::string& path, const std::string& head, uint64_t size) {
    {
        // The inner scope closes the stream, so that the head is in the file before its size is
        // set.
        std::ofstream out(path, std::ios::binary);
        out << head;
        if (!out) return false;
    }
    // Growing a file this way adds zero bytes without writing them; a size smaller than the head
    // would cut it.
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

bool make_fifo(const std::string& path) {
    return mkfifo(path.c_str(), 0600) == 0;
}

RgbImage read_image(const std::string& path) {
    int w = 0, h = 0, n = 0;
    // The final 3 makes the decoder convert grey or alpha images to RGB; n receives the file's own
    // channel count and is not used.
    stbi_uc* p = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!p) return {};
    RgbImage img{w, h, std::vector<uint8_t>(p, p + static_cast<size_t>(w) * h * 3)};
    stbi_image_free(p);
    return img;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace testing_support
