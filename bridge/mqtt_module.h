#pragma once
// The running part of the MQTT face, the module tempbus-face-mqtt.so: the
// bridge joined to a core (Gateway in serve; ConsoleGateway beside the
// console, which starts it once the port chosen at start-up is open), and
// the check of what it reads from outside before the program begins.
#include <string_view>

#include "bridge/mqtt_options.h"
#include "config/face.h"

namespace tempbus {

// The bridge's options for the bus on `line` (the bus id the line's unless
// the settings name one); throws OperationError when they are refused (a CA
// file or credentials that cannot be read).
BridgeOptions bridge_options_for(const MqttOptions& m, const FaceLine& line, std::string_view version);

extern "C" const FaceModule tempbus_face_mqtt;

}  // namespace tempbus
