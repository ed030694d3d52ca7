// Binding of a UART chip to its line backend; filled in with the serial line.
#include "platform/board/serial_port.h"

#include "platform/board/machine.h"

namespace vpc {

std::unique_ptr<SerialPort> make_serial_port(Machine&, unsigned index, const std::string&) {
    throw BootError("PC_COM" + std::to_string(index + 1) + ": serial lines are not available in this build");
}

} // namespace vpc
