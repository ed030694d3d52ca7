// The installer's directory entry on any keys typed, as its main loop starts it: on the whole
// name, or after the first character that a key typed into the field already gave. The name
// stays inside its 100-byte buffer (from the DOS heap, which the sanitizer build guards), is
// what DOS line input gives for the field's room, and always ends in one backslash.
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "install/install.h"
#include "line_model.h"
#include "platform/board/machine.h"
#include "platform/host/compose.h"
#include "support/fresh_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return -1;
    fuzz::Input in(data, size);
    const uint8_t how = in.byte();
    const std::vector<uint16_t> keys = fuzz::keys_from(in.rest());
    fuzz::machine_with_keys(keys);

    dos::destination = static_cast<char*>(dos::calloc(dos::NAME_BYTES, 1));
    FUZZ_CHECK(dos::destination != nullptr);
    const bool after_first = how & 1;
    char* p = dos::destination;
    if (after_first) *p++ = static_cast<char>(how >> 1 | 0x40);
    dos::input_directory(p);

    // The field's room: what fits between its first typed column and its right end.
    const unsigned room = dos::FIELD_WIDTH - 1;
    std::string want = fuzz::dos_line(keys, room + 1);
    if (want.empty() || want.back() != '\\') want += '\\';
    FUZZ_CHECK(std::strlen(dos::destination) < static_cast<size_t>(dos::NAME_BYTES));
    FUZZ_CHECK(std::string(p) == want);
    dos::free(dos::destination);
    dos::destination = nullptr;
    return 0;
}
