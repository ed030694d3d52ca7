#include "platform/board/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/board/dos_errors.h"
#include "platform/board/dos_names.h"
#include "platform/board/host_file.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"

namespace vpc {

namespace {
using namespace dos_error;

void fail(Regs& r, uint16_t code) {
    r.cf = true;
    r.ax = code;
}
void ok(Regs& r) {
    r.cf = false;
}

const char* host_string(const Regs& r) {
    return static_cast<const char*>(r.ds_host);
}
} // namespace

Dos::Dos(Machine& m) : cwd(m.cfg.dos_cwd), m_(m) {
    // The console library takes its window and colours from the screen as the program found it.
    const unsigned col = m_.video->cursor_col();
    const unsigned row = m_.video->cursor_row();
    startup_attr = m_.video->cell_attr(col, row) & 0x7F;
    text_attr = startup_attr;
    window_cols = static_cast<uint8_t>(m_.video->text_cols());
    window_rows = static_cast<uint8_t>(m_.video->text_rows());
}

Dos::~Dos() {
    for (auto*& f : files_)
        if (f) {
            std::fclose(f);
            f = nullptr;
        }
}

std::string Dos::host_path(const std::string& dos_name) const {
    return dos_to_host_path(m_.cfg.drive_c, cwd, dos_name);
}

int64_t Dos::seconds() const {
    return m_.clock().epoch_at_start() + static_cast<int64_t>(m_.now() / kNsPerSec);
}

void Dos::console_char(uint8_t ch) {
    if (ch == '\t') {
        const unsigned col = m_.video->cursor_col();
        const unsigned next = (col / 8 + 1) * 8;
        for (unsigned c = col; c < next && c < m_.video->text_cols(); ++c)
            m_.video->teletype(' ');
        return;
    }
    m_.video->teletype(ch);
}

void Dos::console_write(const char* data, size_t n, bool is_stderr) {
    for (size_t i = 0; i < n; ++i) {
        const auto ch = static_cast<uint8_t>(data[i]);
        if (ch == '\n') console_char('\r');
        console_char(ch);
    }
    if (is_stderr && m_.cfg.mirror_stderr) m_.log.to_host_stderr(data, n);
}

// DOS's console driver reads Ctrl-Break (the 0000h the BIOS stores for it) as Ctrl-C.
static bool is_break_key(KeyCode k) {
    return (k & 0xFF) == 0x03 || k == 0x0000;
}

bool Dos::ctrl_c_check() {
    // Every Ctrl-C (or Ctrl-Break) at the head of the buffer is acted on, as DOS restarts its
    // call after INT 23h returns.
    bool seen = false;
    while (pending_scan_ < 0 && m_.keyboard.available() && is_break_key(m_.keyboard.peek())) {
        m_.keyboard.pop();
        m_.call_vector(0x23);
        seen = true;
    }
    return seen;
}

bool Dos::key_waiting() const {
    return pending_scan_ >= 0 || m_.keyboard.available();
}

void Dos::key_input(Regs& r, bool check_break) {
    // An extended key gave 0 on the last read: its scan code comes now.
    if (pending_scan_ >= 0) {
        r.set_al(static_cast<uint8_t>(pending_scan_));
        pending_scan_ = -1;
        return;
    }
    for (;;) {
        if (check_break) ctrl_c_check();
        if (m_.keyboard.available()) break;
        m_.wait_step();
    }
    KeyCode k = m_.keyboard.pop();
    // The calls that do not check (06h, 07h) return Ctrl-Break as the Ctrl-C character, as
    // DOS's console driver gives it.
    if (k == 0x0000) k = kKeyCtrlC;
    const auto ch = static_cast<uint8_t>(k);
    const auto scan = static_cast<uint8_t>(k >> 8);
    // Extended keys read as 0 and then their scan code; E0h marks one only with a scan code
    // (the grey keys), else it is the character E0h.
    if (ch == 0 || (ch == 0xE0 && scan != 0)) {
        r.set_al(0);
        pending_scan_ = scan;
    } else {
        r.set_al(ch);
    }
}

// DOS buffered input (0Ah). The buffer's first byte is its size, the CR included; the line is
// echoed as typed, a control character as ^ and its letter, a tab as blanks to the next tab
// stop. Backspace, Delete and Left take the last character back, blanks and all, putting back
// what its echo covered; Esc
// abandons the line (a backslash, a new line indented to where the input began, and typing
// starts over); a character the buffer has no room for beeps; Ctrl-C ends the program through
// INT 23h. Other extended keys are ignored.
void Dos::line_input(Regs& r) {
    auto* buf = static_cast<uint8_t*>(r.ds_host);
    if (!buf || buf[0] == 0) return;
    const unsigned max = buf[0];
    const unsigned start_col = m_.video->cursor_col();
    unsigned len = 0;
    uint8_t cells[256]; // the screen cells each character's echo took
    // What the echo wrote over, cell by cell: taking a character back puts those characters
    // back (a field's shading stays a field's shading) rather than blanks.
    std::vector<uint8_t> covered;
    const auto echo = [&](uint8_t c) {
        covered.push_back(m_.video->cell_char(m_.video->cursor_col(), m_.video->cursor_row()));
        console_char(c);
    };
    const auto take_back = [&] {
        if (len == 0) return;
        for (unsigned i = cells[--len]; i > 0; --i) {
            const uint8_t under = covered.empty() ? ' ' : covered.back();
            if (!covered.empty()) covered.pop_back();
            console_char(0x08);
            console_char(under);
            console_char(0x08);
        }
    };
    for (;;) {
        Regs k{};
        key_input(k, true);
        const uint8_t ch = k.al();
        if (ch == 0) { // an extended key: only Left edits
            key_input(k, false);
            if (k.al() == 0x4B) take_back();
            continue;
        }
        if (ch == '\r') {
            buf[2 + len] = '\r';
            console_char('\r');
            break;
        }
        if (ch == 0x08 || ch == 0x7F) {
            take_back();
            continue;
        }
        if (ch == 0x1B) {
            console_char('\\');
            console_char('\r');
            console_char('\n');
            for (unsigned c = 0; c < start_col; ++c)
                console_char(' ');
            len = 0;
            covered.clear();
            continue;
        }
        if (len + 1 >= max) { // room is kept for the CR
            console_char(0x07);
            continue;
        }
        const unsigned col = m_.video->cursor_col();
        buf[2 + len] = ch;
        if (ch == '\t') {
            cells[len] = static_cast<uint8_t>(8 - col % 8);
            for (unsigned i = 0; i < cells[len]; ++i)
                echo(' ');
        } else if (ch < 0x20) {
            cells[len] = 2;
            echo('^');
            echo(static_cast<uint8_t>(ch + 0x40));
        } else {
            cells[len] = 1;
            echo(ch);
        }
        ++len;
    }
    buf[1] = static_cast<uint8_t>(len);
}

int Dos::make_directory(const std::string& name) const {
    const std::string path = name.empty() ? std::string() : host_path(name);
    if (path.empty()) {
        m_.log.line("DOS could not create the directory '%s': %s", name.c_str(),
                    name.empty() ? "the name is empty"
                                 : "there is no such drive (C: is the only one)");
        return kPathNotFound;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    const int err = errno;
    explain_directory_refused(name, path, err);
    // A name that exists already, or a folder that may not be written, is refused; a missing
    // or non-folder component is a path not found.
    return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG ? kPathNotFound : kAccessDenied;
}

// The log line that says why a directory was not made: the level of the path that is not
// there or not a folder, a file in the way, or the host's own reason. A directory that is
// there already is no failure for the programs (they look at its attributes) and is not told.
void Dos::explain_directory_refused(const std::string& name, const std::string& relative,
                                    int err) const {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(relative, ec).lexically_normal().string();
    struct stat st {};
    std::string why;
    if (err == EEXIST) {
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        why = "a file of that name is there";
    } else if (err == ENOENT || err == ENOTDIR) {
        // The highest level of the path that is not there, below the deepest one that is.
        const auto parent = [](const std::string& p) {
            const size_t slash = p.rfind('/');
            return slash == std::string::npos || slash == 0 ? std::string() : p.substr(0, slash);
        };
        std::string level = parent(path), missing;
        while (!level.empty() && ::stat(level.c_str(), &st) != 0) {
            missing = level;
            level = parent(level);
        }
        if (!level.empty() && !S_ISDIR(st.st_mode))
            why = level + " is a file, not a folder";
        else if (!missing.empty())
            why = "the folder " + missing +
                  " is not there (DOS makes one level at a time: make that level first)";
        else
            why = std::strerror(err);
    } else {
        why = std::strerror(err);
        if (err == EACCES || err == EPERM || err == EROFS)
            why += " (the folder it would be made in may not be written)";
    }
    m_.log.line("DOS could not create the directory '%s' (the host folder %s): %s", name.c_str(),
                path.c_str(), why.c_str());
}

int Dos::attributes(const std::string& name, uint16_t& attr) const {
    const std::string path = name.empty() ? std::string() : host_path(name);
    if (path.empty()) return kPathNotFound;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOTDIR ? kPathNotFound : kFileNotFound;
    attr = S_ISDIR(st.st_mode) ? 0x10 : 0x20; // directory, or a file with its archive bit
    if (::access(path.c_str(), W_OK) != 0) attr |= 0x01; // read-only
    return 0;
}

int Dos::open_file(const std::string& name, uint8_t mode, uint16_t& handle) {
    const std::string path = host_path(name);
    if (path.empty()) return kPathNotFound;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno == ENOTDIR ? kPathNotFound : kFileNotFound;
        // Kept for the hint at the end, which names the folder a person can look in.
        missing_name = name;
        const size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
        if (folder.empty()) folder = "/";
        char real[PATH_MAX];
        missing_folder = realpath(folder.c_str(), real) ? real : folder;
        return err;
    }
    if (S_ISDIR(st.st_mode)) return kAccessDenied; // DOS cannot open a directory
    const char* how = (mode & 3) == 0 ? "rb" : "r+b";
    int slot = -1;
    for (int i = 5; i < kHandles; ++i)
        if (!files_[i]) {
            slot = i;
            break;
        }
    if (slot < 0) return kTooManyFiles;
    // Only a regular file, and never by waiting (a FIFO would hold the machine in open()).
    int error = 0;
    const int fd = open_regular_file(path, (mode & 3) == 0 ? O_RDONLY : O_RDWR, error);
    if (fd < 0) return error == EACCES || error == kNotRegularFile ? kAccessDenied : kFileNotFound;
    FILE* f = fdopen(fd, how);
    if (!f) {
        ::close(fd);
        return kAccessDenied;
    }
    files_[slot] = f;
    handle = static_cast<uint16_t>(slot);
    return 0;
}

// One DOS function: the number in AH that selects it, and its routine.
struct Dos::Function {
    uint8_t ah;
    void (*run)(Dos& d, Regs& r);
};

namespace {
// The name at DS:DX of the functions that take one, empty when there is none.
std::string name_arg(const Regs& r) {
    return host_string(r) ? host_string(r) : "";
}
} // namespace

const Dos::Function* Dos::function(uint8_t ah) {
    static constexpr Function kFunctions[] = {
        {0x02, [](Dos& d, Regs& r) { d.console_char(r.dl()); }},
        {0x06,
         [](Dos& d, Regs& r) {
             if (r.dl() == 0xFF) {
                 if (d.key_waiting()) {
                     d.key_input(r, false);
                     r.flags &= static_cast<uint16_t>(~0x40);
                 } else {
                     r.set_al(0);
                     r.flags |= 0x40;
                 }
             } else {
                 d.console_char(r.dl());
             }
         }},
        {0x07, [](Dos& d, Regs& r) { d.key_input(r, false); }},
        {0x08, [](Dos& d, Regs& r) { d.key_input(r, true); }},
        {0x09,
         [](Dos& d, Regs& r) {
             for (const char* p = host_string(r); p && *p != '$'; ++p)
                 d.console_char(static_cast<uint8_t>(*p));
         }},
        {0x0A, [](Dos& d, Regs& r) { d.line_input(r); }},
        {0x0B,
         [](Dos& d, Regs& r) {
             d.ctrl_c_check();
             r.set_al(d.key_waiting() ? 0xFF : 0x00);
         }},
        {0x25, [](Dos& d, Regs& r) { d.m_.cpu.vectors[r.al()] = r.vector; }},
        {0x35, [](Dos& d, Regs& r) { r.vector = d.m_.cpu.vectors[r.al()]; }},
        {0x2A,
         [](Dos& d, Regs& r) {
             const time_t t = static_cast<time_t>(d.seconds());
             tm lt{};
             localtime_r(&t, &lt);
             r.cx = static_cast<uint16_t>(lt.tm_year + 1900);
             r.set_dh(static_cast<uint8_t>(lt.tm_mon + 1));
             r.set_dl(static_cast<uint8_t>(lt.tm_mday));
             r.set_al(static_cast<uint8_t>(lt.tm_wday));
         }},
        {0x2B,
         [](Dos& d, Regs& r) {
             // Every date is refused. Under DESQview its own probe date is answered instead.
             if (d.m_.cfg.desqview && r.cx == 0x4445 && r.dx == 0x5351) {
                 r.ax = 0x0000;
                 r.bx = 0x0209;
             } else {
                 r.set_al(0xFF);
             }
         }},
        {0x2C,
         [](Dos& d, Regs& r) {
             const uint64_t now = d.m_.now();
             const time_t t = static_cast<time_t>(d.seconds());
             tm lt{};
             localtime_r(&t, &lt);
             r.set_ch(static_cast<uint8_t>(lt.tm_hour));
             r.set_cl(static_cast<uint8_t>(lt.tm_min));
             r.set_dh(static_cast<uint8_t>(lt.tm_sec));
             r.set_dl(static_cast<uint8_t>((now % kNsPerSec) / 10'000'000));
             d.m_.watch_clock((now / 10'000'000 + 1) * 10'000'000);
         }},
        {0x30, [](Dos&, Regs& r) { r.ax = 0x1606; }}, // DOS 6.22
        {0x39,
         [](Dos& d, Regs& r) {
             if (const int err = d.make_directory(name_arg(r)))
                 return fail(r, static_cast<uint16_t>(err));
             ok(r);
         }},
        {0x43,
         [](Dos& d, Regs& r) {
             if (r.al() != 0x00) return fail(r, kAccessDenied); // attributes are not set here
             uint16_t attr = 0;
             if (const int err = d.attributes(name_arg(r), attr))
                 return fail(r, static_cast<uint16_t>(err));
             r.cx = attr;
             ok(r);
         }},
        {0x3D,
         [](Dos& d, Regs& r) {
             uint16_t h = 0;
             const int err = d.open_file(name_arg(r), r.al(), h);
             if (err) return fail(r, static_cast<uint16_t>(err));
             r.ax = h;
             ok(r);
         }},
        {0x3E,
         [](Dos& d, Regs& r) {
             if (r.bx >= kHandles || !d.files_[r.bx]) return fail(r, kInvalidHandle);
             std::fclose(d.files_[r.bx]);
             d.files_[r.bx] = nullptr;
             ok(r);
         }},
        {0x3F,
         [](Dos& d, Regs& r) {
             auto* dst = static_cast<uint8_t*>(r.ds_host);
             if (r.bx == 0) { // standard input: a line through DOS line input, kept until taken
                 if (d.stdin_rest_.empty()) {
                     uint8_t line[258] = {255};
                     Regs li{};
                     li.ds_host = line;
                     d.line_input(li);
                     d.console_char('\n');
                     d.stdin_rest_.assign(reinterpret_cast<const char*>(line + 2), line[1]);
                     d.stdin_rest_ += "\r\n";
                 }
                 const size_t n = std::min<size_t>(r.cx, d.stdin_rest_.size());
                 if (dst) std::memcpy(dst, d.stdin_rest_.data(), n);
                 d.stdin_rest_.erase(0, n);
                 r.ax = static_cast<uint16_t>(n);
                 return ok(r);
             }
             if (r.bx >= kHandles || !d.files_[r.bx] || !dst) return fail(r, kInvalidHandle);
             r.ax = static_cast<uint16_t>(std::fread(dst, 1, r.cx, d.files_[r.bx]));
             ok(r);
         }},
        {0x40,
         [](Dos& d, Regs& r) {
             const char* src = host_string(r);
             if (r.bx == 1 || r.bx == 2) {
                 if (src) d.console_write(src, r.cx, r.bx == 2);
                 r.ax = r.cx;
                 return ok(r);
             }
             if (r.bx >= kHandles || !d.files_[r.bx] || !src) return fail(r, kInvalidHandle);
             r.ax = static_cast<uint16_t>(std::fwrite(src, 1, r.cx, d.files_[r.bx]));
             ok(r);
         }},
        {0x44,
         [](Dos&, Regs& r) {
             if (r.al() != 0x00) return fail(r, kInvalidFunction);
             r.dx = r.bx <= 2 ? 0x80D3 : 0x0000; // the first three handles are the console
             ok(r);
         }},
        {0x4B,
         [](Dos& d, Regs& r) {
             if (r.al() != 0x00) return fail(r, kInvalidFunction); // only load and execute
             if (const int err = d.execute(r)) return fail(r, static_cast<uint16_t>(err));
             ok(r);
         }},
        {0x4C, [](Dos&, Regs& r) { throw Terminated{r.al()}; }},
        {0x4D,
         [](Dos& d, Regs& r) { // the last child's return code, once
             r.ax = d.return_code_;
             d.return_code_ = 0;
         }},
    };
    for (const Function& f : kFunctions)
        if (f.ah == ah) return &f;
    return nullptr;
}

void Dos::int21(Regs& r) {
    if (const Function* f = function(r.ah()))
        f->run(*this, r);
    else
        fail(r, kInvalidFunction);
}

} // namespace vpc
