// The device argument reader on arbitrary text: never a fault, a malformed
// address is refused with its message, a device path is the text itself, and
// a TCP address written back in its own form reads to the same host and port.
#include <string>
#include <string_view>

#include "check.h"
#include "platform/device_address.h"
#include "platform/errors.h"

using namespace tempbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  DeviceAddress a;
  try {
    a = parse_device(text);
  } catch (const OperationError& e) {
    FUZZ_REQUIRE(*e.what() != '\0');
    return 0;
  }
  if (a.kind == DeviceAddress::Kind::path) {
    FUZZ_REQUIRE(a.path == text);
    FUZZ_REQUIRE(!text.starts_with("tcp:"));
    return 0;
  }
  FUZZ_REQUIRE(text.starts_with("tcp:"));
  FUZZ_REQUIRE(!a.host.empty());
  FUZZ_REQUIRE(a.port >= 1);
  const bool bracketed = a.host.find(':') != std::string::npos || a.host.front() == '[';
  const std::string again_text =
      "tcp:" + (bracketed ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
  const DeviceAddress again = parse_device(again_text);
  FUZZ_REQUIRE(again.kind == DeviceAddress::Kind::tcp);
  FUZZ_REQUIRE(again.host == a.host);
  FUZZ_REQUIRE(again.port == a.port);
  return 0;
}
