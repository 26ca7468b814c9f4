// The device argument parser on arbitrary text: never a fault. Built once
// platform/device_address.h with its parse_device is in the tree.
#include <string>

#include "check.h"
#include "platform/device_address.h"
#include "platform/errors.h"

using namespace tempbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)parse_device(text);
  } catch (const OperationError&) {
    // A malformed address is refused with a message; that is not a fault.
  }
  return 0;
}
