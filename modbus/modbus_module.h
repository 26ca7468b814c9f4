#pragma once
// The running part of the Modbus-TCP face, the module tempbus-face-modbus.so:
// the server made from the face's settings, and the count of its clients for
// the metrics.
#include <memory>
#include <string>

#include "config/face.h"
#include "modbus/modbus_server.h"

namespace tempbus {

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

extern "C" const FaceModule tempbus_face_modbus;

}  // namespace tempbus
