#include "platform/frontends/term_input.h"

#include <algorithm>

#include "platform/frontends/pc_keys.h"

namespace vpc {

namespace {
constexpr unsigned kLargestParam = 65535;

// The VT220 numbered keys: ESC [ n ~.
ExtKey tilde_key(unsigned n) {
    switch (n) {
    case 1:
    case 7:
        return kHome;
    case 2:
        return kIns;
    case 3:
        return kDel;
    case 4:
    case 8:
        return kEnd;
    case 5:
        return kPgUp;
    case 6:
        return kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return function_key(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return function_key(n - 11);
    case 23:
    case 24:
        return function_key(n - 12);
    default:
        return kNone;
    }
}

ExtKey letter_key(char c) {
    switch (c) {
    case 'A':
        return kUp;
    case 'B':
        return kDown;
    case 'C':
        return kRight;
    case 'D':
        return kLeft;
    case 'H':
        return kHome;
    case 'F':
        return kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return function_key(static_cast<unsigned>(c - 'P' + 1));
    default:
        return kNone;
    }
}

// A single byte that is not the start of a sequence.
KeyCode byte_key(uint8_t b) {
    switch (b) {
    case 0x00:
        return 0x0300; // Ctrl-2
    case 0x08:
    case 0x7F:
        return 0x0E08;
    case 0x0A:
        return 0x1C0A; // Ctrl-Enter
    case 0x1C:
        return 0x2B1C;
    case 0x1E:
        return 0x071E;
    case 0x1F:
        return 0x0C1F;
    default:
        return key_for_char(b);
    }
}

void key(std::vector<TermEvent>& out, KeyCode k) {
    if (k == 0) return;
    TermEvent e;
    e.kind = TermEvent::Key;
    e.key = k;
    out.push_back(e);
}
} // namespace

void TermInput::feed(const uint8_t* data, size_t n, uint64_t now, std::vector<TermEvent>& out) {
    advance(now, out); // an Esc left waiting too long is a key of its own
    pending_.append(reinterpret_cast<const char*>(data), n);
    while (!pending_.empty()) {
        const size_t used = decode(false, out);
        if (used == 0) break;
        pending_.erase(0, used);
    }
    if (!pending_.empty()) esc_at_ = now;
}

void TermInput::advance(uint64_t now, std::vector<TermEvent>& out) {
    if (pending_.empty() || now < esc_at_ + kEscWait) return;
    while (!pending_.empty())
        pending_.erase(0, decode(true, out));
}

size_t TermInput::decode(bool final, std::vector<TermEvent>& out) {
    const auto b = static_cast<uint8_t>(pending_[0]);
    if (host_next_) {
        host_next_ = false;
        if (b == 0x1D) {
            key(out, 0x1B1D); // Ctrl-] twice: the key itself
        } else {
            TermEvent e;
            e.kind = TermEvent::Host;
            e.host = static_cast<char>(b);
            out.push_back(e);
        }
        return 1;
    }
    if (b == 0x1D) {
        host_next_ = true;
        return 1;
    }
    if (b == 0x1A) {
        TermEvent e;
        e.kind = TermEvent::Suspend;
        out.push_back(e);
        return 1;
    }
    if (b == 0x1B) {
        if (pending_.size() == 1) {
            if (!final) return 0;
            key(out, 0x011B);
            return 1;
        }
        const auto next = static_cast<uint8_t>(pending_[1]);
        if (next == '[') {
            const size_t used = decode_csi(out);
            if (used || !final) return used;
        } else if (next == 'O') {
            if (pending_.size() >= 3) return decode_ss3(out);
            if (!final) return 0;
        } else if (next == '_') {
            const size_t used = decode_apc(out);
            if (used || !final) return used;
        } else if (next == 0x1B) {
            key(out, 0x011B); // the first of two Escs
            return 1;
        } else if (next >= 0x80) {
            key(out, 0x011B); // Esc, then the character on its own
            return 1;
        }
        key(out, alt_key(next));
        return 2;
    }
    if (b >= 0x80) {
        const size_t used = decode_utf8(out);
        return used ? used : (final ? pending_.size() : 0); // a cut-off character is dropped
    }
    key(out, byte_key(b));
    return 1;
}

size_t TermInput::decode_csi(std::vector<TermEvent>& out) {
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (pending_.size() >= 3 && pending_[2] == '[') {
        if (pending_.size() < 4) return 0;
        const char c = pending_[3];
        if (c >= 'A' && c <= 'E') key(out, function_key(static_cast<unsigned>(c - 'A' + 1)).plain);
        return 4;
    }
    size_t i = 2;
    while (i < pending_.size()) {
        const auto c = static_cast<uint8_t>(pending_[i]);
        if (c >= 0x40 && c <= 0x7E) break;
        if (c == '$' && i > 2) break;       // rxvt's Shift form of a numbered key
        if (c < 0x20 || c > 0x7E) return 2; // not a sequence: drop ESC [
        ++i;
        if (i > 40) return i; // runaway: drop it
    }
    if (i >= pending_.size()) return 0;
    const char fin = pending_[i];
    const std::string body = pending_.substr(2, i - 2);
    const size_t used = i + 1;

    bool mouse = false;
    std::vector<unsigned> p;
    {
        size_t k = 0;
        if (!body.empty() && body[0] == '<') {
            mouse = true;
            k = 1;
        }
        unsigned v = 0;
        bool have = false;
        for (; k <= body.size(); ++k) {
            if (k == body.size() || body[k] == ';') {
                p.push_back(have ? v : 0);
                v = 0;
                have = false;
            } else if (body[k] >= '0' && body[k] <= '9') {
                // A number past any screen's size stands at kLargestParam, so that the
                // coordinates made of it stay in range.
                v = std::min(v * 10 + static_cast<unsigned>(body[k] - '0'), kLargestParam);
                have = true;
            }
        }
    }
    if (!body.empty() && body[0] == '?' && fin == 'c') {
        // The primary device attributes: 4 among them is sixel graphics.
        TermEvent e;
        e.kind = TermEvent::Answer;
        e.answer = TermEvent::Attributes;
        for (size_t k = 1; k < p.size(); ++k)
            e.sixel |= p[k] == 4;
        out.push_back(e);
        return used;
    }
    if (fin == 't' && p.size() == 3 && p[0] == 6) {
        TermEvent e; // CSI 6 ; height ; width t: the cells' size in pixels
        e.kind = TermEvent::Answer;
        e.answer = TermEvent::CellSize;
        e.row = static_cast<int>(p[1]);
        e.col = static_cast<int>(p[2]);
        out.push_back(e);
        return used;
    }
    if (mouse) {
        if ((fin != 'M' && fin != 'm') || p.size() < 3) return used;
        const unsigned bits = p[0];
        if (bits & 64) return used; // the wheel: the PC's mouse has none
        TermEvent e;
        e.kind = TermEvent::Mouse;
        e.col = static_cast<int>(p[1]) - 1;
        e.row = static_cast<int>(p[2]) - 1;
        if (bits & 32) {
            e.button = -1;
        } else {
            static constexpr int kMap[4] = {0, 2, 1, -1};
            e.button = kMap[bits & 3];
            e.down = fin == 'M';
        }
        out.push_back(e);
        return used;
    }
    const unsigned mods = p.size() >= 2 && p[1] > 0 ? p[1] - 1 : 0;
    switch (fin) {
    case '~':
        key(out, with_mods(tilde_key(p.empty() ? 0 : p[0]), mods));
        break;
    case '^': // rxvt: Ctrl
        key(out, with_mods(tilde_key(p.empty() ? 0 : p[0]), kCtrl));
        break;
    case '$': // rxvt: Shift
        key(out, with_mods(tilde_key(p.empty() ? 0 : p[0]), kShift));
        break;
    case '@': // rxvt: Ctrl and Shift
        key(out, with_mods(tilde_key(p.empty() ? 0 : p[0]), kCtrl));
        break;
    case 'Z':
        key(out, 0x0F00); // Shift-Tab
        break;
    case 'a':
    case 'b':
    case 'c':
    case 'd': // rxvt: Shift with an arrow
        key(out, with_mods(letter_key(static_cast<char>(fin - 'a' + 'A')), kShift));
        break;
    default:
        key(out, with_mods(letter_key(fin), mods));
        break;
    }
    return used;
}

size_t TermInput::decode_ss3(std::vector<TermEvent>& out) {
    const char c = pending_[2];
    if (c >= 'a' && c <= 'd') { // rxvt: Ctrl with an arrow
        key(out, with_mods(letter_key(static_cast<char>(c - 'a' + 'A')), kCtrl));
    } else if (c == 'M') {
        key(out, 0x1C0D); // keypad Enter
    } else if (c >= 'p' && c <= 'y') {
        key(out, key_for_char(static_cast<uint8_t>('0' + c - 'p')));
    } else if (c == 'j' || c == 'k' || c == 'm' || c == 'n' || c == 'o') {
        static constexpr char kPad[] = "*+,-./";
        key(out, key_for_char(static_cast<uint8_t>(kPad[c - 'j'])));
    } else {
        key(out, letter_key(c).plain);
    }
    return 3;
}

// An application program command (ESC _ ... ESC \): the kitty graphics protocol's answer is
// the only one looked at; any other is dropped whole.
size_t TermInput::decode_apc(std::vector<TermEvent>& out) {
    constexpr size_t kLongest = 4096;
    const size_t st = pending_.find("\x1b\\", 2);
    if (st == std::string::npos) {
        if (pending_.size() > kLongest) return pending_.size(); // runaway: drop it
        return 0; // more to come (or, once final, the Alt key it began with)
    }
    const std::string body = pending_.substr(2, st - 2);
    if (body.rfind("G", 0) == 0 && body.find("i=31") != std::string::npos &&
        body.find(";OK") != std::string::npos) {
        TermEvent e;
        e.kind = TermEvent::Answer;
        e.answer = TermEvent::KittyOk;
        out.push_back(e);
    }
    return st + 2;
}

size_t TermInput::decode_utf8(std::vector<TermEvent>& out) {
    const auto b = static_cast<uint8_t>(pending_[0]);
    size_t len = 0;
    char32_t c = 0;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        c = b & 0x07;
    } else {
        return 1; // a stray continuation byte
    }
    if (pending_.size() < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto cb = static_cast<uint8_t>(pending_[i]);
        if ((cb & 0xC0) != 0x80) return i;
        c = (c << 6) | (cb & 0x3F);
    }
    key(out, key_for_unicode(c));
    return len;
}

} // namespace vpc
