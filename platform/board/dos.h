// DOS (interrupt 21h) and the console under it: standard output and error, console input
// with line editing, file open and read and directories on the host file system through the
// drive mapping, load and execute a child program, time of day, set date, vectors,
// terminate.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/board/cpu.h"
#include "platform/board/heap.h"

namespace vpc {

class Machine;

class Dos {
public:
    explicit Dos(Machine& m);
    ~Dos();

    void int21(Regs& r);

    // Console output as a DOS C library's text-mode stream gives it: LF goes out as CR LF,
    // a tab moves to the next multiple of 8 columns, CR, BS and BEL act, every other byte
    // shows as its glyph. Standard error is mirrored to the host's, through the log (which
    // holds it while a display owns the terminal).
    void console_write(const char* data, size_t n, bool is_stderr);
    // A byte through the BIOS teletype, as DOS function 02h writes it.
    void console_char(uint8_t ch);

    // Host path of a DOS name: drive letter, backslashes, case-insensitive look-up of each
    // existing component. Empty when the drive is unknown.
    std::string host_path(const std::string& dos_name) const;
    // The program a child start names, as DOS finds it: a name with a drive or a folder where
    // it says; a bare name in the current directory, then in each folder of PATH, ignoring
    // case. 0 with `path` set, or the DOS error number (2 not found, 3 no such folder, 5 not
    // executable).
    int find_program(const std::string& dos_name, std::string& path) const;

    // A key waits for the console input services (or the second code of an extended key).
    bool key_waiting() const;

    // Seconds since 1970 by the machine's clock.
    int64_t seconds() const;

    // The last file a program could not open because it was not there: its DOS name and the
    // host folder it was looked for in. Empty when every open found its file.
    std::string missing_name;
    std::string missing_folder;
    // The program's conventional memory.
    Heap heap;
    // The DOS current directory on C:, as a path from its root.
    std::string cwd;

    // The console as the C library found it at program start: its window (the whole text
    // screen of the mode then) and the attribute under the cursor, bits 0-6.
    uint8_t startup_attr = 0x07;
    uint8_t window_cols = 80;
    uint8_t window_rows = 25;
    uint8_t text_attr = 0x07; // textcolor / textbackground

private:
    struct Function; // one function of interrupt 21h (dos.cpp)
    static const Function* function(uint8_t ah);

    int open_file(const std::string& name, uint8_t mode, uint16_t& handle);
    int attributes(const std::string& name, uint16_t& attr) const;
    int make_directory(const std::string& name) const;
    void explain_directory_refused(const std::string& name, const std::string& path, int err) const;
    // Load and execute (4B00h): starts the child and waits for it, its output on the console.
    int execute(const Regs& r);
    void key_input(Regs& r, bool check_break);
    void line_input(Regs& r);
    bool ctrl_c_check();

    Machine& m_;
    int pending_scan_ = -1;    // the second code of an extended key, still to be read
    std::string stdin_rest_;   // a line of standard input not yet read
    uint16_t return_code_ = 0; // of the last child: AH how it ended, AL its code (4Dh)
    static constexpr int kHandles = 20;
    FILE* files_[kHandles] = {};
};

} // namespace vpc
