/*
 * Joins the MQTT bridge to a core: link events heard through the core's observers become on_link()
 * calls, and readiness to read or write is handed to the bridge. The constructor registers the
 * listener and the destructor removes it. start() comes after construction, as it runs the bridge
 * and tells it how the link stands.
 */
#include "bridge/gateway.h"

namespace tempbus {

// Members are initialised in declaration order, so log_ must be declared before bridge_, whose
// initialiser moves log away.
Gateway::Gateway(Core& core, Clock& clock, BridgeOptions opts, Bridge::LogSink log)
    : core_(core), log_(log), bridge_(core, clock, std::move(opts), std::move(log)) {
  observer_ = core_.observers.add([this](const LinkEvent& e) { on_link_event(e); });
}

Gateway::~Gateway() {
  // The core may outlive us: our listener must not call into a dead bridge.
  core_.observers.remove(observer_);
}

void Gateway::start() {
  bridge_.start();
  // The listener hears events only from its registration on, so a link that was ok earlier is
  // reported here.
  bridge_.on_link(core_.link.status == LinkStatus::ok);
}

void Gateway::on_ready(bool readable, bool writable) {
  if (readable) bridge_.on_readable();
  if (writable) bridge_.on_writable();
}

void Gateway::on_link_event(const LinkEvent& e) {
  switch (e.kind) {
    case LinkEvent::Kind::reply_accepted: bridge_.on_link(true); break;
    case LinkEvent::Kind::line_lost:
      if (log_) log_("link: lost: " + core_.link.line_name + ": " + core_.link.lost_reason);
      bridge_.on_link(false);
      break;
    case LinkEvent::Kind::line_silent:
      if (log_) log_("link: lost: no reply accepted for 10 s on " + core_.link.line_name);
      bridge_.on_link(false);
      break;
    case LinkEvent::Kind::line_back:
      if (log_) log_("link: ok");
      bridge_.on_link(true);
      break;
    default: break;
  }
}

void Gateway::reload(const std::any& settings) {
  if (const auto* m = std::any_cast<MqttOptions>(&settings)) bridge_.settings_changed(m->discovery, m->write, m->deadband);
}

std::vector<FaceGauge> broker_gauge(std::function<bool()> connected) {
  return {FaceGauge{"tempbus_broker_connected", "1 while the bridge is connected to its MQTT broker.",
                    [connected = std::move(connected)] { return connected() ? 1.0 : 0.0; }}};
}

std::vector<FaceGauge> Gateway::gauges() {
  // The gauge's function holds this, so it must not be called once the Gateway is gone.
  return broker_gauge([this] { return bridge_.connected(); });
}

}  // namespace tempbus
