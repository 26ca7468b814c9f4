#pragma once
// A device as the command line names it: a device path ("/dev/ttyUSB0") or a
// raw TCP serial device server ("tcp:HOST:PORT", an IPv6 HOST in brackets:
// "tcp:[::1]:4000"). Reading it opens nothing, so a mistyped device is
// reported before the program starts its screens.
#include <cstdint>
#include <string>
#include <string_view>

namespace tempbus {

struct DeviceAddress {
  enum class Kind { path, tcp };
  Kind kind = Kind::path;
  std::string path;   // Kind::path
  std::string host;   // Kind::tcp: a name, an IPv4 or an IPv6 address (no brackets)
  uint16_t port = 0;  // Kind::tcp: 1..65535
};

// The device named by `text`. A malformed one throws OperationError
// "<text>: <what is wrong>".
DeviceAddress parse_device(std::string_view text);

}  // namespace tempbus
