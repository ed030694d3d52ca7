// A UART at one of the four COM addresses, with the line backend behind it.
#pragma once
#include <memory>
#include <string>

#include "platform/board/peripheral.h"

namespace vpc {

class Machine;
class Uart16550;
class LineBackend;

class SerialPort : public Peripheral {
public:
    ~SerialPort() override = default;
    // Writes out everything the UART has sent and ends the line in order (bounded in time).
    virtual void finish() = 0;
    // The chip and the line behind it (tests script the line and look at the chip).
    virtual Uart16550& uart() = 0;
    virtual LineBackend& line() = 0;
};

// Attaches COM`index + 1` as `spec` says; throws BootError for a bad setting.
std::unique_ptr<SerialPort> make_serial_port(Machine& m, unsigned index, const std::string& spec);

} // namespace vpc
