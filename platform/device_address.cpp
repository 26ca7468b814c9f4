/*
 * Sorts a device name into a path or a TCP host and port. Non-empty text without the tcp: prefix
 * is taken as a path unchanged. Otherwise the host is cut from the port, both are checked, and the
 * first fault found ends the parse with an OperationError.
 */
#include "platform/device_address.h"

#include "platform/errors.h"

namespace tempbus {

namespace {

constexpr std::string_view kTcpPrefix = "tcp:";

[[noreturn]] void bad(std::string_view text, std::string_view what) {
  throw OperationError(std::string(text) + ": " + std::string(what));
}

uint16_t port_number(std::string_view text, std::string_view port) {
  if (port.empty()) bad(text, "no port; the form is tcp:HOST:PORT");
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') bad(text, "the port is not a number; the form is tcp:HOST:PORT");
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Tested after each digit, so value never exceeds 655359 and cannot overflow however long the
    // text is.
    if (value > 65535) bad(text, "the port must be 1..65535");
  }
  if (value == 0) bad(text, "the port must be 1..65535");
  return static_cast<uint16_t>(value);
}

bool has_blank(std::string_view s) {
  for (char c : s) {
    // The cast keeps bytes from 0x80 up, negative where char is signed, from counting as control
    // characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) return true;
  }
  return false;
}

}  // namespace

DeviceAddress parse_device(std::string_view text) {
  DeviceAddress a;
  if (text.empty()) throw OperationError("the device name is empty");
  if (text.substr(0, kTcpPrefix.size()) != kTcpPrefix) {
    a.path = std::string(text);
    return a;
  }
  a.kind = DeviceAddress::Kind::tcp;
  std::string_view rest = text.substr(kTcpPrefix.size());
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) bad(text, "no closing bracket after the IPv6 address");
    // For "[::1]:4000" close is 4, so the host is the 3 characters "::1" and the port is what
    // follows the next colon.
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (after.empty() || after.front() != ':') bad(text, "no port; the form is tcp:[ADDRESS]:PORT");
    port = after.substr(1);
  } else {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) bad(text, "no port; the form is tcp:HOST:PORT");
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    // The split is at the last colon, so one left in the host points to an unbracketed IPv6
    // address: "::1:4000" would give the host "::1".
    if (host.find(':') != std::string_view::npos) bad(text, "an IPv6 address goes in brackets: tcp:[ADDRESS]:PORT");
  }
  if (host.empty()) bad(text, "no host; the form is tcp:HOST:PORT");
  if (has_blank(host)) bad(text, "the host contains a blank or a control character");
  a.port = port_number(text, port);
  a.host = std::string(host);
  return a;
}

}  // namespace tempbus
