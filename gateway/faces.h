#pragma once
// The network faces of one bus beside (or instead of) the MQTT bridge: the
// Modbus-TCP server and the metrics endpoint, joined with the bridge into the
// one source that the program's wait watches.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/core.h"
#include "metrics/metrics_server.h"
#include "modbus/modbus_server.h"
#include "platform/clock.h"
#include "platform/wait_group.h"
#include "platform/wait_source.h"

namespace tempbus {

struct FacesSetup {
  std::optional<ModbusOptions> modbus;
  std::optional<MetricsOptions> metrics;
  std::string bus;      // the bus's name in the metrics' labels
  std::string version;  // the gateway's version, reported by both
};

class Faces {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Listens on every address asked for; throws OperationError when one cannot
  // be had. `bridge` (may be null) is the MQTT bridge's source, and
  // `broker_connected` says whether it is connected. The core must outlive
  // the faces.
  Faces(Core& core, Clock& clock, const FacesSetup& setup, LogSink log, WaitSource* bridge,
        std::function<bool()> broker_connected);

  // The one source of the wait: every face's descriptors.
  WaitGroup& wait() { return group_; }
  bool empty() const { return group_.empty(); }
  // While the line is keyed, sets from the network wait: the bridge's socket
  // is not read, and a Modbus write waits unanswered.
  void set_line_busy(bool busy);

  ModbusServer* modbus() { return modbus_.get(); }
  MetricsServer* metrics() { return metrics_.get(); }

 private:
  WaitGroup group_;
  std::unique_ptr<SourceFace> bridge_;
  std::unique_ptr<ModbusServer> modbus_;
  std::unique_ptr<MetricsServer> metrics_;
  bool busy_ = false;
};

}  // namespace tempbus
