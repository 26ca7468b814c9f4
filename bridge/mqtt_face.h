#pragma once
// The MQTT bridge as a face of the gateway: its section [mqtt], its options
// (--mqtt and its companions), what a reload may change, and the bridge
// joined to a core (Gateway in serve; ConsoleGateway beside the console,
// which starts it once the port chosen at start-up is open).
#include <optional>
#include <string>

#include "bridge/mqtt_options.h"
#include "config/face.h"

namespace tempbus {

// What [mqtt] says; a key that is absent stays empty.
struct MqttSection {
  std::optional<std::string> url, ca, auth, id, user, password;
  std::optional<bool> discovery, write;
  std::optional<int> qos;          // 0..2, of the channels' values
  std::optional<double> deadband;  // a channel's state on change only, X by more than this
};

extern const FaceDescriptor kMqttFace;

// The bridge's settings among the faces' (the defaults when none are given).
const MqttOptions& mqtt_options(const FaceSettings& faces);
MqttOptions& mqtt_options(FaceSettings& faces);
// The file's [mqtt], or null.
const MqttSection* mqtt_section(const FaceSettings& sections);

// The bridge's options for the bus on `line` (the bus id the line's unless
// the settings name one); throws OperationError when they are refused (a CA
// file or credentials that cannot be read).
BridgeOptions bridge_options_for(const MqttOptions& m, const FaceLine& line, std::string_view version);

}  // namespace tempbus
