// A display frontend: shows what the adapter's buffers hold and feeds the keyboard. It never
// blocks the program thread.
#pragma once
#include <memory>

#include "platform/board/config.h"
#include "platform/board/peripheral.h"

namespace vpc {

class Machine;

class Display : public Peripheral {
public:
    // Gives the host terminal back (raw mode, mouse reporting, cursor, alternate screen).
    virtual void restore() {}
    // Whether this frontend owns the host terminal (program standard error is then held).
    virtual bool owns_terminal() const { return false; }
};

std::unique_ptr<Display> make_display(Machine& m, DisplayKind kind);

} // namespace vpc
