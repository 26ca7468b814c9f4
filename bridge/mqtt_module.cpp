/*
 * Runs the bridge as a loadable face: make() builds a RunningBridge, which holds either a Gateway
 * or a ConsoleGateway and keeps it in the event loop for as long as it lives. Both get their
 * options from bridge_options_for(), which prepare() also calls beforehand to bring out mistakes
 * early.
 */
#include "bridge/mqtt_module.h"

#include <memory>

#include "bridge/console_gateway.h"
#include "bridge/gateway.h"
#include "bridge/mqtt_face.h"

namespace tempbus {
namespace {

// The options are thrown away; only the exception for refused settings counts, so the version can
// be empty.
void prepare(const FaceSettings& faces, const FaceLine& line) { bridge_options_for(mqtt_options(faces), line, ""); }

// The bridge joined to the core: in serve at once, started with the other
// faces; beside the console once the port is open.
class RunningBridge : public RunningFace {
 public:
  explicit RunningBridge(FaceMaking& m) : loop_(m.loop) {
    const MqttOptions settings = std::any_cast<const MqttOptions&>(m.settings);
    // Captured by value, as the console may call this after the constructor has returned, once the
    // port is known.
    const auto options_for = [settings, line_for = m.line_for, version = m.version](ComPort port) {
      return bridge_options_for(settings, line_for(port), version);
    };
    // Exactly one of the two pointers is set here and stays set; the methods below test serve_ and
    // otherwise rely on console_.
    if (m.port_chosen_later) console_ = std::make_unique<ConsoleGateway>(m.core, m.clock, options_for, m.log);
    else serve_ = std::make_unique<Gateway>(m.core, m.clock, options_for(m.core.st.port), m.log);
    loop_.add(source());
  }
  // The body runs before the members are destroyed, so the loop lets go of the source while it
  // still exists.
  ~RunningBridge() override { loop_.remove(source()); }
  RunningBridge(const RunningBridge&) = delete;
  RunningBridge& operator=(const RunningBridge&) = delete;

  void reload(const std::any& settings) override {
    if (serve_) serve_->reload(settings);
  }
  std::vector<FaceGauge> gauges() override { return serve_ ? serve_->gauges() : console_->gauges(); }
  void start() override {
    if (serve_) serve_->start();
  }
  void stop() override {
    if (serve_) serve_->bridge().stop();
    else console_->stop();
  }

 private:
  WaitSource& source() { return serve_ ? static_cast<WaitSource&>(*serve_) : *console_; }

  EventLoop& loop_;
  std::unique_ptr<Gateway> serve_;
  std::unique_ptr<ConsoleGateway> console_;
};

std::unique_ptr<RunningFace> make(FaceMaking& m) { return std::make_unique<RunningBridge>(m); }

}  // namespace

BridgeOptions bridge_options_for(const MqttOptions& m, const FaceLine& line, std::string_view version) {
  BridgeArguments args{m.url, m.ca_file, m.auth_file, m.bus_id, m.discovery, m.write};
  if (!m.user.empty()) args.credentials = MqttCredentials{m.user, m.password};
  args.qos = m.qos;
  args.deadband = m.deadband;
  BridgeOptions o = bridge_options(args, line.default_bus);
  o.line = BridgeLine{line.device, line.pace, line.echo, line.rs485};
  o.version = std::string(version);
  return o;
}

// C linkage keeps the symbol's name unmangled, so a loader can find it by its plain name.
extern "C" const FaceModule tempbus_face_mqtt{
    .name = "mqtt", .version = TEMPBUS_VERSION, .make = make, .prepare = prepare};

}  // namespace tempbus
