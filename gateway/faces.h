#pragma once
// The network faces of one bus beside (or instead of) the MQTT bridge: the
// Modbus-TCP server and the metrics endpoint. Each registers its own sources
// in the program's loop (serve's or the console's SourceSet): the Modbus
// listener and each client while it is connected, the metrics endpoint's
// descriptor, and the bridge's socket, so the loop sleeps on every descriptor
// directly until the earliest deadline of any. Their sets go through the
// core's set service (Core::sets), which holds one taken while the line is
// keyed until RTS is down: no face is kept unread for it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/core.h"
#include "metrics/metrics_server.h"
#include "history/history_feed.h"
#include "history/history_store.h"
#include "modbus/modbus_server.h"
#include "platform/clock.h"
#include "platform/wait_source.h"

namespace tempbus {

struct FacesSetup {
  std::optional<ModbusOptions> modbus;
  std::optional<MetricsOptions> metrics;
  std::optional<HistoryOptions> history;  // the store of readings and the journal, if asked for
  std::string bus;      // the bus's name in the metrics' labels
  std::string version;  // the gateway's version, reported by both
};

class Faces {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Listens on every address asked for and registers every face in `loop`;
  // throws OperationError when an address cannot be had. `bridge` (may be
  // null) is the MQTT bridge's source, and `broker_connected` says whether it
  // is connected. The loop, the core and the bridge must outlive the faces,
  // which leave the loop when destroyed.
  Faces(SourceSet& loop, Core& core, Clock& clock, const FacesSetup& setup, LogSink log, WaitSource* bridge,
        std::function<bool()> broker_connected);
  ~Faces();
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;

  ModbusServer* modbus() { return modbus_.get(); }
  MetricsServer* metrics() { return metrics_.get(); }
  // The history store, if one was asked for; its status() says whether it is written.
  HistoryStore* history() { return history_.get(); }

 private:
  SourceSet& loop_;
  WaitSource* bridge_ = nullptr;
  std::unique_ptr<ModbusServer> modbus_;
  std::unique_ptr<MetricsServer> metrics_;
  std::unique_ptr<HistoryStore> history_;
  std::unique_ptr<HistoryFeed> history_feed_;  // before the store goes, it stops observing
};

}  // namespace tempbus
