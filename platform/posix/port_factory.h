#pragma once
#include <memory>
#include <string>

#include "platform/serial_port.h"

namespace tempbus {

struct PortOptions {
  bool rs485 = false;  // the kernel's RS-485 mode keys RTS (device paths only)
  // A TCP line is returned at once and connected() tells when it is made;
  // without it the connection is made (or refused) before the return.
  bool connect_later = false;
};

// "tcp:HOST:PORT" reaches a TCP serial device server; anything else is a
// device path. Failures throw OperationError naming the device and reason.
std::unique_ptr<SerialPort> open_serial(const std::string& device, const PortOptions& options);

}  // namespace tempbus
