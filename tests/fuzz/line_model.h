// What DOS buffered input (INT 21h, 0Ah) leaves in its buffer for a list of keys, worked out
// apart from the machine: the fuzz targets of DOS line input and of the installer's directory
// entry compare with it. `room` is the buffer's size byte, the CR included.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/board/machine.h"
#include "platform/host/compose.h"
#include "support/fresh_machine.h"

namespace fuzz {

inline std::string dos_line(const std::vector<uint16_t>& keys, unsigned room) {
    std::string line;
    for (const uint16_t k : keys) {
        const auto ch = static_cast<uint8_t>(k), scan = static_cast<uint8_t>(k >> 8);
        if (ch == 0x03) continue;              // Ctrl-C goes to INT 23h
        if (ch == 0 || (ch == 0xE0 && scan)) { // an extended key: Left takes one back
            if (scan == 0x4B && !line.empty()) line.pop_back();
            continue;
        }
        if (ch == '\r') break;
        if (ch == 0x08 || ch == 0x7F) {
            if (!line.empty()) line.pop_back();
        } else if (ch == 0x1B) {
            line.clear();
        } else if (line.size() + 1 < room) {
            line += static_cast<char>(ch);
        }
    }
    return line;
}

// Keys from the fuzz input, two bytes each (character, scan code), and Enter at the end.
inline std::vector<uint16_t> keys_from(const std::string& bytes) {
    std::vector<uint16_t> keys;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        keys.push_back(static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) |
                                             static_cast<uint8_t>(bytes[i + 1]) << 8));
    keys.push_back(0x1C0D);
    return keys;
}

// The one machine of a line input target, made at its first input, whose Ctrl-C handler lets
// the program go on; its keyboard then holds just `keys`.
inline vpc::Machine& machine_with_keys(const std::vector<uint16_t>& keys) {
    static testing_support::TempDir* dir = new testing_support::TempDir;
    static vpc::Machine* m = [] {
        auto* machine =
            new vpc::Machine(testing_support::test_config(dir->path()), vpc::standard_outside());
        machine->cpu.vectors[0x23] = [] {};
        return machine;
    }();
    m->keyboard.reset();
    for (const uint16_t k : keys)
        m->keyboard.push(k);
    return *m;
}

} // namespace fuzz
