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

// The bridge's options as a command line gives them: --mqtt URL, --mqtt-ca
// FILE, --mqtt-auth FILE, --mqtt-id BUS, --mqtt-discovery, --mqtt-write.
struct BridgeArguments {
  std::string url;
  std::string ca_file;
  std::string auth_file;
  std::string bus_id;
  bool discovery = false;
  bool writes = false;
  // The user and password as a configuration file readable by its owner
  // alone gives them, instead of a credentials file.
  std::optional<MqttCredentials> credentials;
  int qos = 0;  // of the channels' values
  std::optional<double> deadband;  // state on change only, X by more than this
};

// The bridge's settings as the command line and the configuration file give
// them (--mqtt and its companions, [mqtt]); bridge_options() checks them.
struct MqttOptions {
  std::string url;        // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; empty: no bridge
  std::string ca_file;    // --mqtt-ca
  std::string auth_file;  // --mqtt-auth: holds "user:password"
  std::string bus_id;     // --mqtt-id; empty: the device's base name, "demo" for --demo
  bool discovery = false;
  bool write = false;
  // From the configuration file only: the broker's user and password, and
  // the quality of service of the channels' values.
  std::string user;
  std::string password;
  int qos = 0;
  std::optional<double> deadband;  // state on change only, X by more than this
};

// The line as the gateway's info names it.
struct BridgeLine {
  std::string device;  // the device path, tcp:HOST:PORT, or "demo"
  std::string pace = "tick";
  bool echo = false;
  bool rs485 = false;
};

struct BridgeOptions {
  MqttUrl url;
  std::string ca_file;    // empty: the system's certificates
  std::string auth_file;  // named in log lines; its content never is
  std::optional<MqttCredentials> credentials;
  std::string bus_id;
  bool discovery = false;
  bool writes = false;
  int qos = 0;  // of the channels' state, x and w
  // Empty: a channel's state goes out with each new reading. Given: only when
  // something but its times changes, X by more than this (published figures).
  std::optional<double> deadband;
  BridgeLine line;
  std::string version;
  std::string instance;  // names this process in bridge/info; empty: HOST:PID
};

// The two checks below are the bridge's module's (bridge/bridge_options.cpp,
// with OpenSSL), made as the bridge is prepared and started.

// Checks that `path` holds at least one PEM certificate; an OperationError
// names why not (missing, unreadable, no certificate).
void check_ca_file(const std::string& path);

// Checks the arguments, the CA file and reads the credentials file; an empty bus id
// becomes `default_id` (the device's base name, "demo" for the simulator).
BridgeOptions bridge_options(const BridgeArguments& args, std::string_view default_id);

}  // namespace tempbus
