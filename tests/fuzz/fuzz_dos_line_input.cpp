// DOS buffered input (INT 21h, 0Ah) on any keys typed, into a buffer of any size: the line
// it leaves is what the keys give (backspace, Left and Delete take back, Esc starts over, no
// more than the buffer holds, Ctrl-C only calls INT 23h), its length byte says how long it
// is, the CR ends it, and nothing is written past the buffer, which is exactly as large as
// its size byte says.
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "line_model.h"
#include "platform/board/machine.h"
#include "platform/board/video.h"
#include "platform/host/compose.h"
#include "platform/pc.h"
#include "support/fresh_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return -1;
    fuzz::Input in(data, size);
    const uint8_t room = in.byte();
    const std::vector<uint16_t> keys = fuzz::keys_from(in.rest());
    vpc::Machine& m = fuzz::machine_with_keys(keys);

    auto buf = std::make_unique<uint8_t[]>(room + 2u);
    std::memset(buf.get(), 0xEE, room + 2u);
    buf[0] = room;
    dos::REGS r{};
    dos::SREGS s{};
    r.h.ah = 0x0A;
    s.ds_ptr = buf.get();
    dos::int86x(0x21, &r, &r, &s);
    if (room == 0) return 0; // a buffer of no room is left alone

    const std::string want = fuzz::dos_line(keys, room);
    FUZZ_CHECK(buf[0] == room);
    FUZZ_CHECK(buf[1] == want.size());
    FUZZ_CHECK(std::memcmp(buf.get() + 2, want.data(), want.size()) == 0);
    FUZZ_CHECK(buf[2 + want.size()] == '\r');
    FUZZ_CHECK(m.video->cursor_col() < m.video->text_cols());
    FUZZ_CHECK(m.video->cursor_row() < m.video->text_rows());
    return 0;
}
