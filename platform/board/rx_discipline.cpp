/*
 * Turns a line's error flags into receiver status bits, and limits how far a chain of FIFO
 * time-outs may put off a wake.
 */
#include "platform/board/rx_discipline.h"

#include <algorithm>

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

uint64_t timeout_chain_end(uint64_t first, unsigned level, uint64_t char_time, uint64_t bound) {
    // Also keeps level 0 from wrapping in the unsigned level - 1 below.
    if (first == Uart16550::kNoDeadline || level < 2 || char_time == Uart16550::kNoDeadline)
        return first;
    // Level 3 leaves two time-outs after the first: 8 character times, or bound if that is less.
    const uint64_t chain = (level - 1) * 4 * char_time;
    return first + std::min(chain, bound);
}

} // namespace vpc
