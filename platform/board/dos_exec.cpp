// DOS load and execute (4B00h): the child is a host program found by the DOS search, started
// without a shell, given the command tail split at blanks as its arguments, the caller's
// environment (or the block the caller passed) and the current directory's folder. DOS waits
// for it; meanwhile the machine goes on serving interrupts, the monitor and the displays, and
// what the child writes appears on the console as it comes.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/board/child_program.h"
#include "platform/board/dos.h"
#include "platform/board/dos_errors.h"
#include "platform/board/machine.h"
#include "platform/pc.h"

extern char** environ;

namespace vpc {

namespace {
using namespace dos_error;

constexpr size_t kMaxEnvironment = 32 * 1024; // DOS's own bound on an environment block

// A byte through a far pointer: program data, or machine memory.
uint8_t far_byte(Machine& m, const dos::far_ptr& p, size_t i) {
    if (p.host) return p.host[i];
    return m.mem.read8(linear(p.seg, static_cast<uint16_t>(p.off + i)));
}

// The command tail (a length byte, the text, a CR) split at blanks.
std::vector<std::string> tail_words(Machine& m, const dos::far_ptr& tail) {
    std::vector<std::string> words;
    if (!tail.host && tail.seg == 0 && tail.off == 0) return words;
    const unsigned len = std::min<unsigned>(far_byte(m, tail, 0), 126);
    std::string cur;
    for (unsigned i = 1; i <= len + 1; ++i) {
        const uint8_t c = i <= len ? far_byte(m, tail, i) : ' ';
        if (c == '\r') break;
        if (c == ' ' || c == '\t') {
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(c));
        }
    }
    if (!cur.empty()) words.push_back(cur);
    return words;
}

// The environment block at segment `seg`: NUL-terminated strings up to an empty one.
std::vector<std::string> environment_block(Machine& m, uint16_t seg) {
    std::vector<std::string> env;
    std::string cur;
    for (size_t i = 0; i < kMaxEnvironment; ++i) {
        const uint8_t c = m.mem.read8(linear(static_cast<uint16_t>(seg + i / 16), i % 16));
        if (c != 0) {
            cur.push_back(static_cast<char>(c));
            continue;
        }
        if (cur.empty()) break;
        env.push_back(cur);
        cur.clear();
    }
    return env;
}

uint16_t error_of_start(int e) {
    switch (e) {
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
        return kPathNotFound;
    case ENOMEM:
    case EAGAIN:
        return kNotEnoughMemory;
    case E2BIG:
        return kBadEnvironment;
    case ENOEXEC:
        return kBadFormat; // marked executable, but no program the host can run
    default:
        return kAccessDenied;
    }
}
} // namespace

int Dos::execute(const Regs& r) {
    const char* name = static_cast<const char*>(r.ds_host);
    const auto* block = static_cast<const dos::EXECBLOCK*>(r.es_host);
    std::string path;
    if (const int err = find_program(name ? name : "", path)) return err;

    std::vector<std::string> argv{path};
    std::vector<std::string> env;
    if (block) {
        for (auto& w : tail_words(m_, block->cmdtail))
            argv.push_back(std::move(w));
        if (block->envseg) env = environment_block(m_, block->envseg);
    }
    if (!block || !block->envseg)
        for (char** e = environ; e && *e; ++e)
            env.emplace_back(*e);
    // The child maps DOS names as the machine does: drive C is the same folder, whatever its
    // current directory.
    std::error_code ec;
    const std::string drive = std::filesystem::absolute(m_.cfg.drive_c, ec).string();
    std::erase_if(env, [](const std::string& v) { return v.rfind("PC_DRIVE_C=", 0) == 0; });
    env.push_back("PC_DRIVE_C=" + drive);
    const std::string folder = std::filesystem::absolute(host_path(""), ec).string();

    ChildProgram child(m_);
    if (const int e = child.start(path, argv, env, folder)) return error_of_start(e);
    // Where the child works is where what it makes lands (an extractor's files with no target
    // named): the log says so.
    std::string command = std::filesystem::absolute(path, ec).lexically_normal().string();
    for (size_t i = 1; i < argv.size(); ++i)
        command += " " + argv[i];
    std::string shown = std::filesystem::path(folder).lexically_normal().string();
    while (shown.size() > 1 && shown.back() == '/')
        shown.pop_back();
    m_.log.line("DOS runs %s in C:%s (the host folder %s)", command.c_str(), cwd.c_str(),
                shown.c_str());
    m_.attach(&child);
    struct Detach {
        Machine& m;
        ChildProgram& c;
        ~Detach() { m.detach(&c); }
    } detach{m_, child};
    const auto show = [&] {
        for (const bool is_stderr : {false, true}) {
            const std::string text = child.take_output(is_stderr);
            if (!text.empty()) console_write(text.data(), text.size(), is_stderr);
        }
    };
    while (!child.finished()) {
        // On the virtual clock the machine's time does not wait for the host: let the child's
        // descriptors (and the monitor's) be waited on for a moment of real time.
        if (m_.clock().is_virtual()) m_.poll_host(1);
        m_.wait_step();
        show();
    }
    show();
    return_code_ = child.signalled() ? static_cast<uint16_t>(0x0100 | (child.code() & 0xFF))
                                     : static_cast<uint16_t>(child.code() & 0xFF);
    return 0;
}

} // namespace vpc
