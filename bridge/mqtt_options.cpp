/*
 * Checks what the bridge is told from outside: the broker URL, the credentials file and the bus
 * id. Each function either returns a usable result or throws OperationError through fail(), so
 * callers have no error value to test. Nothing is kept between calls.
 */
#include "bridge/mqtt_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <charconv>
#include <filesystem>
#include <fstream>

#include "platform/errors.h"

namespace tempbus {
namespace {

[[noreturn]] void fail(const std::string& sentence) { throw OperationError(sentence); }

int parse_port(std::string_view text, std::string_view url) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character that is no digit, so the end is compared as well:
  // "1883x" is refused. A number too large for int sets ec, and "-1" parses but fails the range.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    fail("broker URL " + std::string(url) + ": the port must be a number from 1 to 65535");
  return port;
}

}  // namespace

std::string MqttUrl::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

MqttUrl parse_mqtt_url(std::string_view url) {
  MqttUrl out;
  std::string_view rest;
  if (url.starts_with("mqtt://")) {
    rest = url.substr(7);
  } else if (url.starts_with("mqtts://")) {
    rest = url.substr(8);
    out.tls = true;
    out.port = 8883;
  } else {
    fail("broker URL must start with mqtt:// or mqtts://");
  }
  // The URL would carry the password onto the command line; refuse it without
  // repeating the URL.
  if (rest.find('@') != std::string_view::npos)
    fail("broker URL must not hold a user or password: put \"user:password\" in a file and give --mqtt-auth FILE");
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Messages from here on quote the URL, so the test for @ must stay ahead of them.
  if (rest.find('/') != std::string_view::npos) fail("broker URL " + std::string(url) + ": no path is allowed after the host");
  std::string_view port_text;
  bool has_port = false;
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) fail("broker URL " + std::string(url) + ": the IPv6 address has no closing ]");
    // For "[::1]:8884" close is 4, so the host is the 3 characters "::1" and ":8884" remains for
    // the port.
    out.host = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') fail("broker URL " + std::string(url) + ": expected :PORT after the address");
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    // An IPv6 address without brackets is split at its first colon and refused: "::1" leaves no
    // host, "fe80::1" leaves the port text ":1".
    const auto colon = rest.find(':');
    out.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      has_port = true;
    }
  }
  if (out.host.empty()) fail("broker URL " + std::string(url) + ": the host is missing");
  // has_port tells "host:" from "host": the first has an empty port text and is refused, the
  // second keeps the scheme's default.
  if (has_port) out.port = parse_port(port_text, url);
  return out;
}

MqttCredentials read_credentials(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // status() follows symbolic links, so the type and permissions tested are those of the file
  // linked to.
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) fail("credentials file " + path + ": cannot be read (" + ec.message() + ")");
  if (!fs::is_regular_file(status)) fail("credentials file " + path + ": not a regular file");
  const auto perms = status.permissions();
  if ((perms & (fs::perms::group_read | fs::perms::others_read)) != fs::perms::none)
    fail("credentials file " + path + ": group or others can read it; run chmod 600 " + path);
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) fail("credentials file " + path + ": cannot be read or is empty");
  // getline() removes only the line feed; without this a file with CRLF line ends would add a
  // carriage return to the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The first colon divides, so a password may hold more of them: "a:b:c" is user "a" with
  // password "b:c".
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0)
    fail("credentials file " + path + ": the first line must be user:password");
  return MqttCredentials{line.substr(0, colon), line.substr(colon + 1)};
}

void check_bus_id(std::string_view id) {
  if (id.empty()) fail("bus id (--mqtt-id) must not be empty");
  // In MQTT "/" separates topic levels, and "+" and "#" are wildcards that a topic published to
  // must not contain.
  if (id.find_first_of("/+#") != std::string_view::npos)
    fail("bus id (--mqtt-id) " + std::string(id) + ": must not contain /, + or #");
}

}  // namespace tempbus
