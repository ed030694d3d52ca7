// A real serial device: its bytes are on the wire already, so they enter the receiver as the
// device delivers them, as far as the receiver has room; the kernel holds the rest.
#include <algorithm>

#include "platform/board/line.h"
#include "platform/board/rx_discipline.h"
#include "platform/chips/uart16550.h"

namespace vpc {

namespace {

class DeviceRx final : public RxDiscipline {
public:
    DeviceRx(Uart16550& uart, LineBackend& line) : uart_(uart), line_(line) {}

    void pump(uint64_t /*now*/) override {
        RxByte buf[kBurst];
        for (;;) {
            // Full, it says so, so that the program's next read brings the rest at once.
            const unsigned room = std::min(uart_.rx_space(), kBurst);
            waiting_room_ = room == 0;
            if (waiting_room_) return;
            const size_t n = line_.read(buf, room);
            if (n == 0) return;
            for (size_t i = 0; i < n; ++i)
                receive_into(uart_, buf[i]);
        }
    }
    bool can_take(uint64_t /*now*/) const override { return uart_.rx_room(); }
    uint64_t deadline(uint64_t /*now*/) const override { return line_.deadline(uart_.rx_room()); }
    uint64_t wake_deadline(uint64_t now) const override {
        return std::min(deadline(now), uart_.rx_timeout_deadline());
    }
    bool waits_for_room() const override { return waiting_room_; }

private:
    Uart16550& uart_;
    LineBackend& line_;
    bool waiting_room_ = false;
};

} // namespace

std::unique_ptr<RxDiscipline> make_device_rx(Uart16550& uart, LineBackend& line) {
    return std::make_unique<DeviceRx>(uart, line);
}

} // namespace vpc
