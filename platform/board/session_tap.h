// Where a recording of the session listens: the keyboard's host entry, the mouse driver's
// input and every line's wire. The board calls it only while one is set (PC_RECORD), so a run
// without a recording pays one test of a pointer at each of these points.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/board/line.h"

namespace vpc {

class SessionTap {
public:
    virtual ~SessionTap() = default;
    // A key entered the keyboard's host queue (`taken`: it had room).
    virtual void key(uint16_t code, bool taken) = 0;
    // The pointer moved to pixel (x, y), or button `which` went down or up.
    virtual void pointer_move(int x, int y) = 0;
    virtual void pointer_button(int which, bool down) = 0;
    // Bytes the line `port` ("COM1") delivered to its UART, and bytes the UART sent on it.
    virtual void line_rx(const std::string& port, const RxByte* b, size_t n) = 0;
    virtual void line_tx(const std::string& port, const uint8_t* p, size_t n) = 0;
    // The modem lines as the UART took them when they changed.
    virtual void line_state(const std::string& port, const ModemLines& l) = 0;
    // A request the monitor took, as its client wrote it.
    virtual void monitor_request(const std::string& text) = 0;
};

namespace detail {
inline SessionTap* g_session_tap = nullptr;
}
inline SessionTap* session_tap() {
    return detail::g_session_tap;
}
inline void set_session_tap(SessionTap* t) {
    detail::g_session_tap = t;
}

} // namespace vpc
