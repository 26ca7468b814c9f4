/*
 * Picks the port class by the device string's prefix.
 */
#include "platform/posix/port_factory.h"

#include "platform/posix/device_port.h"
#include "platform/posix/tcp_port.h"

namespace tempbus {

std::unique_ptr<SerialPort> open_serial(const std::string& device, const PortOptions& options) {
  // Searching back from 0 matches only at the start, so "/dev/tcp:x" is a device path.
  if (device.rfind("tcp:", 0) == 0) return std::make_unique<TcpPort>(device, !options.connect_later);
  return std::make_unique<DevicePort>(device, options.rs485);
}

}  // namespace tempbus
