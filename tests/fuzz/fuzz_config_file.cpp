// The terminal's configuration loader on any "vistrel.cfg", read through the machine's DOS
// from drive C as the terminal reads it. It always succeeds, and its four values are what the
// file's rules give, worked out here on the file's bytes: DOS text mode (CR LF as LF, Ctrl-Z
// the end), lines of at most 254 characters as the loader's buffer takes them, the first word
// of each as a 32-bit number (hexadecimal for the first), its low 16 bits kept.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "support/fresh_machine.h"
#include "terminal/config_file.h"
#include "uart/uart.h"

namespace {

std::string text_mode(const std::string& file) {
    std::string out;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\x1A') break;
        if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
        out += file[i];
    }
    return out;
}

uint16_t value(const std::string& line, int base) {
    size_t a = 0;
    while (a < line.size() && (line[a] == ' ' || line[a] == '\t'))
        ++a;
    size_t b = a;
    while (b < line.size() && line[b] != ' ' && line[b] != '\t' && line[b] != '\0')
        ++b;
    const std::string token = line.substr(a, b - a);
    if (token.empty()) return 0;
    long long v = std::strtoll(token.c_str(), nullptr, base);
    v = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
    return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(v)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testing_support::TempDir* dir = new testing_support::TempDir;
    static vpc::Machine* m =
        new vpc::Machine(testing_support::test_config(dir->path()), vpc::standard_outside());
    (void)m;
    const std::string file(reinterpret_cast<const char*>(data), size);
    dir->write("vistrel.cfg", file);

    uint16_t want[4] = {};
    const std::string text = text_mode(file);
    size_t at = 0;
    for (int i = 0; i < 4 && at < text.size(); ++i) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (end - at > 254) end = at + 254;
        want[i] = value(text.substr(at, end - at), i == 0 ? 16 : 10);
        at = end;
    }

    dos::comport_info info{};
    info.com_port = 0x5A5A;
    FUZZ_CHECK(dos::get_tarnel_config(&info) == 0);
    FUZZ_CHECK(info.com_port == 0x5A5A);
    FUZZ_CHECK(info.com_port_base == want[0]);
    FUZZ_CHECK(dos::g_uart_irq == want[1]);
    FUZZ_CHECK(static_cast<uint16_t>(info.baud) == want[2]);
    FUZZ_CHECK(static_cast<uint16_t>(info.rts_cts) == want[3]);
    return 0;
}
