/*
 * Makes the Modbus server a loadable face: the exported tempbus_face_modbus leads to make, and the
 * ModbusFace it builds owns the server and passes reloads to it.
 */
#include "modbus/modbus_module.h"

namespace tempbus {

// version_ is a copy because the server keeps its c_str(); declared before server_, it is also
// destroyed after it.
ModbusFace::ModbusFace(FaceMaking& making) : version_(making.version) {
  server_ = std::make_unique<ModbusServer>(making.core, making.clock, std::any_cast<const ModbusOptions&>(making.settings),
                                           making.log, version_.c_str(), making.loop);
}

void ModbusFace::reload(const std::any& settings) {
  // The pointer form of any_cast yields null for another type, so such settings are ignored here,
  // while the constructor's cast would throw.
  if (const auto* m = std::any_cast<ModbusOptions>(&settings)) server_->settings_changed(*m);
}

std::vector<FaceGauge> ModbusFace::gauges() {
  return {FaceGauge{"tempbus_modbus_clients", "Modbus-TCP clients connected.",
                    [this] { return static_cast<double>(server_->clients()); }}};
}

namespace {

std::unique_ptr<RunningFace> make(FaceMaking& making) { return std::make_unique<ModbusFace>(making); }

}  // namespace

extern "C" const FaceModule tempbus_face_modbus{.name = "modbus", .version = TEMPBUS_VERSION, .make = make};

}  // namespace tempbus
