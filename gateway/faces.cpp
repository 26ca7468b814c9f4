#include "gateway/faces.h"

namespace tempbus {

Faces::Faces(SourceSet& loop, Core& core, Clock& clock, const FacesSetup& setup, LogSink log, WaitSource* bridge,
             std::function<bool()> broker_connected)
    : loop_(loop) {
  if (bridge != nullptr) {
    bridge_ = bridge;
    loop_.add(*bridge_);
  }
  // When a face cannot listen, the faces made before it leave the loop as
  // they are destroyed; the bridge's entry is taken out here.
  // The history hears the core first, so that it has every set a face stores.
  if (setup.history) {
    history_ = std::make_unique<HistoryStore>(*setup.history, epoch_ms(clock.wall()));
    history_feed_ = std::make_unique<HistoryFeed>(core, *history_, clock, setup.history->deadband, log);
  }
  try {
    if (setup.modbus) {
      modbus_ = std::make_unique<ModbusServer>(core, clock, *setup.modbus, log, setup.version.c_str(), loop_);
    }
    if (setup.metrics) {
      MetricsFacts facts;
      facts.bus = setup.bus;
      facts.version = setup.version;
      if (bridge != nullptr) facts.broker_connected = std::move(broker_connected);
      if (modbus_) facts.modbus_clients = [this] { return modbus_->clients(); };
      metrics_ = std::make_unique<MetricsServer>(core, clock, *setup.metrics, std::move(facts), log, loop_);
    }
  } catch (...) {
    if (bridge_) loop_.remove(*bridge_);
    throw;
  }
}

Faces::~Faces() {
  if (bridge_) loop_.remove(*bridge_);
}

}  // namespace tempbus
