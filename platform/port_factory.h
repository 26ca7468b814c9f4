#pragma once
#include <memory>
#include <string>

#include "platform/serial_port.h"

namespace tempbus {

struct PortOptions {
  bool rs485 = false;  // the kernel's RS-485 mode keys RTS (device paths only)
};

// "tcp:HOST:PORT" reaches a TCP serial device server; anything else is a
// device path. Failures throw OperationError naming the device and reason.
std::unique_ptr<SerialPort> open_serial(const std::string& device, const PortOptions& options);

}  // namespace tempbus
