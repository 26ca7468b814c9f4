#include "gateway/faces.h"

namespace tempbus {

Faces::Faces(Core& core, Clock& clock, const FacesSetup& setup, LogSink log, WaitSource* bridge,
             std::function<bool()> broker_connected) {
  if (bridge != nullptr) {
    bridge_ = std::make_unique<SourceFace>(*bridge);
    group_.add(*bridge_, true);
  }
  if (setup.modbus) {
    modbus_ = std::make_unique<ModbusServer>(core, clock, *setup.modbus, log, setup.version.c_str());
    modbus_->set_store_gate([this] { return !busy_; });
    // Its reads are answered while the line is keyed too; its writes wait.
    group_.add(*modbus_, false);
  }
  if (setup.metrics) {
    MetricsFacts facts;
    facts.bus = setup.bus;
    facts.version = setup.version;
    if (bridge != nullptr) facts.broker_connected = std::move(broker_connected);
    if (modbus_) {
      facts.modbus_clients = [this] { return modbus_->clients(); };
      facts.refused_writes = [this] { return modbus_->refused(); };
    }
    metrics_ = std::make_unique<MetricsServer>(core, clock, *setup.metrics, std::move(facts), log);
    group_.add(*metrics_, false);
  }
}

void Faces::set_line_busy(bool busy) {
  busy_ = busy;
  group_.set_quiet(busy);
}

}  // namespace tempbus
