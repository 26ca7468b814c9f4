#pragma once
// The bridge to the plant network joined to a core: the link's events reach
// it, and its broker socket joins the one wait of whoever runs the core (the
// console's main loop, or serve's loop without a terminal).
#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "config/face.h"
#include "link/core.h"
#include "platform/wait_source.h"

namespace tempbus {

// The bus id when --mqtt-id is not given: the device's base name
// ("/dev/ttyUSB0" gives "ttyUSB0"), "tcp-HOST-PORT" for "tcp:HOST:PORT"
// ("tcp:[::1]:4001" gives "tcp---1-4001"), "demo" for the simulated bus. Every
// character other than A-Z, a-z, 0-9, '.', '_' and '-' becomes '-', so that
// the id is one plain topic level.
std::string default_bus_id(std::string_view device, bool demo);

// The broker's connection as the metrics report it.
std::vector<FaceGauge> broker_gauge(std::function<bool()> connected);

class Gateway : public WaitSource, public RunningFace {
 public:
  // Takes the core's state, its link's statistics and its events; the core
  // must outlive the gateway.
  Gateway(Core& core, Clock& clock, BridgeOptions opts, Bridge::LogSink log);
  ~Gateway() override;
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // The first connection attempt; `link` follows the line's health as the
  // link reports it (lost or silent: "lost"; back: "ok"), one log line each.
  void start();
  Bridge& bridge() { return bridge_; }

  // A reload's discovery and write switches and deadband (MqttOptions),
  // taken at once; and the broker's connection as a gauge for the metrics.
  void reload(const std::any& settings) override;
  std::vector<FaceGauge> gauges() override;

  int fd() const override { return bridge_.socket(); }
  bool wants_write() const override { return bridge_.wants_write(); }
  void on_ready(bool readable, bool writable) override;
  void service() override { bridge_.service(); }
  double next_due() const override { return bridge_.next_due(); }

 private:
  void on_link_event(const LinkEvent& e);

  Core& core_;
  Bridge::LogSink log_;
  Bridge bridge_;
  LinkObservers::Id observer_{};  // our listener in core.observers
};

}  // namespace tempbus
