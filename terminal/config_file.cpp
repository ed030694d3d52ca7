#include "terminal/config_file.h"

#include <cstdint>
#include <cstdlib>

#include "platform/pc.h"
#include "uart/uart.h"

namespace dos {

namespace {
constexpr int LINE_BUFFER_SIZE = 255;

// The first token of a line: leading tabs and spaces skipped; it ends at the next tab or
// space, at the line feed or at the end of what was read.
const char* first_token(char* line) {
    char* p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    char* end = p;
    while (*end && *end != ' ' && *end != '\t')
        ++end;
    *end = '\0';
    return p;
}

// Converts as a 32-bit strtol would (saturating at its limits), then keeps the low 16 bits.
// A missing line or a line without a token gives 0.
uint16_t convert(char* line, bool read, int base) {
    if (!read) return 0;
    const char* token = first_token(line);
    if (!*token) return 0;
    long long v = std::strtoll(token, nullptr, base);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFFFF);
}
} // namespace

int16_t get_tarnel_config(comport_info* ptr) {
    char* line = static_cast<char*>(calloc(LINE_BUFFER_SIZE, 1));
    if (!line) return -1;
    FILE* f = fopen("vistrel.cfg", "r");
    if (!f) {
        free(line);
        return -1;
    }
    // Each line goes to the start of the buffer; the buffer is cleared first so that a line
    // missing at the end of the file reads as empty rather than as the line before it.
    uint16_t values[4];
    for (int i = 0; i < 4; ++i) {
        line[0] = '\0';
        const bool read = fgets(line, LINE_BUFFER_SIZE, f) != nullptr;
        values[i] = convert(line, read, i == 0 ? 16 : 10);
    }
    fclose(f);
    free(line);
    ptr->com_port_base = values[0];
    g_uart_irq = values[1];
    ptr->baud = static_cast<int16_t>(values[2]);
    ptr->rts_cts = static_cast<int16_t>(values[3]);
    return 0;
}

} // namespace dos
