#pragma once
// What the plant-network bridge is told on the command line: the broker URL,
// the CA file for TLS, the credentials file, the bus id and the switches for
// discovery and writes. Every mistake is an OperationError with a sentence
// that names the fix; a password never appears in one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tempbus {

struct MqttUrl {
  std::string host;
  int port = 1883;
  bool tls = false;

  // "mqtt://HOST:PORT" again, for log lines.
  std::string text() const;
};

// `mqtt://HOST[:PORT]` (1883) or `mqtts://HOST[:PORT]` (8883); an IPv6
// address is written in brackets.
MqttUrl parse_mqtt_url(std::string_view url);

struct MqttCredentials {
  std::string user;
  std::string password;
};

// Reads "user:password" from the first line of a file that neither its group
// nor others may read.
MqttCredentials read_credentials(const std::string& path);

// A bus id is one topic level: not empty, no "/", "+" or "#".
void check_bus_id(std::string_view id);

struct BridgeOptions {
  MqttUrl url;
  std::string ca_file;    // --mqtt-ca; empty: the system's certificates
  std::string auth_file;  // --mqtt-auth; kept for the log lines, never its content
  std::optional<MqttCredentials> credentials;
  std::string bus_id;     // --mqtt-id
  bool discovery = false; // --mqtt-discovery
  bool writes = false;    // --mqtt-write
};

// Takes one bridge option at argv[i] (with its value at argv[i + 1]) and
// returns how many arguments it used; 0 when argv[i] is no bridge option.
// `--mqtt URL` sets the URL; the credentials file is read at once.
int take_bridge_option(BridgeOptions& opts, int argc, const char* const* argv, int i);

// Checks what the options need together (a URL, a bus id) once all are taken;
// an empty bus id becomes `default_id`.
void finish_bridge_options(BridgeOptions& opts, std::string_view default_id);

}  // namespace tempbus
