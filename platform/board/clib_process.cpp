// The DOS C library's directories and child programs: mkdir through DOS 39h, and spawnlp and
// spawnvp through load and execute (4B00h) and the child's return code (4Dh).
#include <cstdarg>
#include <cstring>

#include "platform/board/clib_shared.h"
#include "platform/board/dos.h"
#include "platform/board/machine.h"
#include "platform/pc.h"

namespace dos {

using vpc::current;
using vpc::Machine;
using vpc::Regs;
using namespace clib;

int _doserrno = 0;

namespace {
constexpr size_t kMaxTail = 126; // the length byte and the CR make the 128 of DOS's tail
constexpr size_t kMaxArgs = 64;
} // namespace

int mkdir(const char* path) {
    Machine& m = current();
    m.enter();
    Regs r{};
    r.ax = 0x3900;
    r.ds_host = const_cast<char*>(path);
    m.int86(0x21, r);
    if (r.cf) _doserrno = r.ax;
    m.leave_productive();
    return r.cf ? -1 : 0;
}

int spawnvp(int mode, const char* path, const char* const argv[]) {
    Machine& m = current();
    m.enter();
    int result = -1;
    // The tail: a blank before each argument after the first; an empty one adds nothing.
    uint8_t tail[kMaxTail + 2] = {};
    size_t len = 0;
    bool fits = true;
    for (size_t i = 1; argv && argv[0] && argv[i]; ++i) {
        const size_t n = std::strlen(argv[i]);
        if (n == 0) continue;
        if (len + 1 + n > kMaxTail) {
            fits = false;
            break;
        }
        tail[1 + len++] = ' ';
        std::memcpy(tail + 1 + len, argv[i], n);
        len += n;
    }
    tail[0] = static_cast<uint8_t>(len);
    tail[1 + len] = '\r';
    if (mode != P_WAIT) {
        _doserrno = 1; // invalid function: there is no overlay here
    } else if (!fits) {
        _doserrno = 10;
    } else {
        EXECBLOCK block{0, data_ptr(tail), {}, {}};
        Regs r{};
        r.ax = 0x4B00;
        r.ds_host = const_cast<char*>(path);
        r.es_host = &block;
        m.int86(0x21, r);
        if (r.cf) {
            _doserrno = r.ax;
        } else {
            const Regs code = dos_call(m, 0x4D00);
            result = code.ah() == 0 ? code.al() : code.ax;
        }
    }
    m.leave_productive();
    return result;
}

int spawnlp(int mode, const char* path, const char* arg0, ...) {
    const char* argv[kMaxArgs + 1] = {arg0};
    size_t n = 1;
    va_list ap;
    va_start(ap, arg0);
    for (const char* a; arg0 && (a = va_arg(ap, const char*)) != nullptr;) {
        if (n == kMaxArgs) {
            va_end(ap);
            current().enter();
            _doserrno = 10;
            current().leave_productive();
            return -1;
        }
        argv[n++] = a;
    }
    va_end(ap);
    argv[n] = nullptr;
    return spawnvp(mode, path, argv);
}

} // namespace dos
