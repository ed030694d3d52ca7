#include "platform/board/rx_discipline.h"

#include "platform/board/line.h"
#include "platform/chips/uart16550.h"

namespace vpc {

bool receive_into(Uart16550& uart, const RxByte& b) {
    uint8_t e = 0;
    if (b.flags & kRxParity) e |= Uart16550::kLsrParity;
    if (b.flags & kRxFraming) e |= Uart16550::kLsrFraming;
    if (b.flags & kRxBreak) e |= Uart16550::kLsrBreak;
    return uart.receive(b.data, e);
}

} // namespace vpc
