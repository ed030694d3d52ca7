// Int 16h, the keyboard BIOS: keys from the buffer the keyboard fills, and the shift flags.
#include "platform/board/bios_services.h"
#include "platform/board/machine.h"

namespace vpc {

void keyboard_bios() {
    auto& m = current();
    Regs& r = m.cpu.regs;
    switch (r.ah()) {
    case 0x00:
    case 0x10: // read a key, waiting for one
        while (!m.keyboard.available())
            m.wait_step();
        r.ax = m.keyboard.pop();
        break;
    case 0x01:
    case 0x11: // key waiting? ZF clear and the key in AX when so
        if (m.keyboard.available()) {
            r.ax = m.keyboard.peek();
            r.flags &= static_cast<uint16_t>(~0x40);
        } else {
            r.flags |= 0x40;
        }
        break;
    case 0x02:
    case 0x12:
        r.set_al(m.bda.shift_flags());
        break;
    default:
        break;
    }
}

} // namespace vpc
