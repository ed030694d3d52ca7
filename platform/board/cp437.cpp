// Code page 437, the PC's character set, as Unicode: the glyph each byte shows on the screen.
#include <string>

#include "platform/board/video.h"

namespace vpc {

namespace {
// 00h shows as a blank cell; 01h-1Fh and 7Fh are the symbols the character generator holds
// for the control codes.
constexpr char32_t kLow[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

constexpr char32_t kHigh[] = U"ÇüéâäàåçêëèïîìÄÅ"
                             U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
                             U"áíóúñÑªº¿⌐¬½¼¡«»"
                             U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
                             U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
                             U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
                             U"αßΓπΣσµτΦΘΩδ∞φε∩"
                             U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(sizeof(kHigh) / sizeof(kHigh[0]) == 129, "128 characters and the terminator");
} // namespace

char32_t cp437_to_unicode(uint8_t c) {
    if (c < 0x20) return kLow[c];
    if (c == 0x7F) return U'\u2302';
    if (c < 0x80) return c;
    return kHigh[c - 0x80];
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace vpc
