// Reading a device named on the command line: paths, TCP servers and the
// mistakes that must be reported before the program starts.
#include <gtest/gtest.h>

#include "platform/device_address.h"
#include "platform/errors.h"

namespace tempbus {
namespace {

// Checks parse_device with two tables, one of texts it must accept and one of texts it must
// refuse. An accepted text is compared by kind, by path or host, and by port; a refused one by the
// exact message of the OperationError it throws. A row that fails does not stop the rows after it.
TEST(DeviceAddress, PathsAndServers) {
  // A path is kept whole and has port 0. An IPv6 host loses its brackets: "tcp:[fe80::1%eth0]:23"
  // gives host "fe80::1%eth0" and port 23.
  struct Case {
    std::string_view text;
    DeviceAddress::Kind kind;
    std::string_view path_or_host;
    uint16_t port;
  } cases[] = {
      {"/dev/ttyUSB0", DeviceAddress::Kind::path, "/dev/ttyUSB0", 0},
      {"/dev/serial/by-id/usb-a:b", DeviceAddress::Kind::path, "/dev/serial/by-id/usb-a:b", 0},
      {"TCP:host:1", DeviceAddress::Kind::path, "TCP:host:1", 0},  // only the lower-case prefix is a server
      {"tcp:localhost:4000", DeviceAddress::Kind::tcp, "localhost", 4000},
      {"tcp:192.168.1.20:1", DeviceAddress::Kind::tcp, "192.168.1.20", 1},
      {"tcp:gw.plant:65535", DeviceAddress::Kind::tcp, "gw.plant", 65535},
      {"tcp:[::1]:4000", DeviceAddress::Kind::tcp, "::1", 4000},
      {"tcp:[fe80::1%eth0]:23", DeviceAddress::Kind::tcp, "fe80::1%eth0", 23},
  };
  for (const auto& c : cases) {
    const DeviceAddress a = parse_device(c.text);
    EXPECT_EQ(a.kind, c.kind) << c.text;
    // The parsed kind, not the expected one, picks the field to compare.
    EXPECT_EQ(a.kind == DeviceAddress::Kind::path ? a.path : a.host, c.path_or_host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
  }
}

TEST(DeviceAddress, MistakesNameTheDeviceAndTheFault) {
  // The text itself opens the message, so "tcp:" is reported as "tcp::". Ports 0 and 65536 lie
  // just outside the range; the row of twenty nines, too large for 64 bits, must still be reported
  // as out of range and not as no number.
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"", "the device name is empty"},
      {"tcp:", "tcp:: no port; the form is tcp:HOST:PORT"},
      {"tcp:host", "tcp:host: no port; the form is tcp:HOST:PORT"},
      {"tcp:host:", "tcp:host:: no port; the form is tcp:HOST:PORT"},
      {"tcp::4000", "tcp::4000: no host; the form is tcp:HOST:PORT"},
      {"tcp:host:40x0", "tcp:host:40x0: the port is not a number; the form is tcp:HOST:PORT"},
      {"tcp:host:-1", "tcp:host:-1: the port is not a number; the form is tcp:HOST:PORT"},
      {"tcp:host:0", "tcp:host:0: the port must be 1..65535"},
      {"tcp:host:65536", "tcp:host:65536: the port must be 1..65535"},
      {"tcp:host:99999999999999999999", "tcp:host:99999999999999999999: the port must be 1..65535"},
      {"tcp:::1:4000", "tcp:::1:4000: an IPv6 address goes in brackets: tcp:[ADDRESS]:PORT"},
      {"tcp:[::1:4000", "tcp:[::1:4000: no closing bracket after the IPv6 address"},
      {"tcp:[::1]4000", "tcp:[::1]4000: no port; the form is tcp:[ADDRESS]:PORT"},
      {"tcp:[]:4000", "tcp:[]:4000: no host; the form is tcp:HOST:PORT"},
      {"tcp:my host:4000", "tcp:my host:4000: the host contains a blank or a control character"},
  };
  for (const auto& c : cases) {
    try {
      parse_device(c.text);
      // Reached only when nothing was thrown; it records the failure and lets the loop go on.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const OperationError& e) {
      // Made a std::string so that the characters are compared, not pointers.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace tempbus
