#pragma once
// The MQTT bridge as a face of the gateway: its section [mqtt], its options
// (--mqtt and its companions) and what a reload may change. The bridge
// joined to a core is in the face's module (bridge/mqtt_module.h).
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

}  // namespace tempbus
