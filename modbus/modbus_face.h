#pragma once
// The Modbus-TCP server as a face of the gateway: its section [modbus], its
// options (--modbus, --modbus-unit, --modbus-write), what a reload may change
// (the write switch and the float order) and the server made from them.
#include <memory>
#include <string>

#include "config/face.h"
#include "modbus/modbus_options.h"
#include "modbus/modbus_server.h"

namespace tempbus {

extern const FaceDescriptor kModbusFace;

// The running face: the server, and the count of its clients for the metrics.
class ModbusFace : public RunningFace {
 public:
  explicit ModbusFace(FaceMaking& making);
  void reload(const std::any& settings) override;
  std::vector<FaceGauge> gauges() override;
  ModbusServer& server() { return *server_; }

 private:
  std::string version_;  // the server reads it as it answers
  std::unique_ptr<ModbusServer> server_;
};

// The server's settings among the faces', or null when it is not asked for.
const ModbusOptions* modbus_options(const FaceSettings& faces);

}  // namespace tempbus
