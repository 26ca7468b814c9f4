#include "platform/listen_address.h"

#include "platform/device_address.h"
#include "platform/errors.h"

namespace tempbus {

std::string ListenAddress::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ListenAddress parse_listen_address(std::string_view text) {
  // A port alone listens on this machine only; anything wider is asked for.
  const bool port_only = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  const std::string full = port_only ? "tcp:127.0.0.1:" + std::string(text) : "tcp:" + std::string(text);
  DeviceAddress d;
  try {
    d = parse_device(full);
  } catch (const OperationError& e) {
    std::string why = e.what();
    // The device reader names its own form; name the text as given instead.
    if (const auto colon = why.find(": "); colon != std::string::npos) why = why.substr(colon + 2);
    if (const auto form = why.find("; the form"); form != std::string::npos) why.resize(form);
    if (const auto form = why.find(": tcp:"); form != std::string::npos) why.resize(form);
    throw OperationError(std::string(text) + ": " + why + " (give [ADDR:]PORT)");
  }
  ListenAddress a;
  a.host = d.host;
  a.port = d.port;
  return a;
}

}  // namespace tempbus
