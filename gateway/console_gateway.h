#pragma once
// The bridge beside the console. The port is chosen in the start-up
// dialogue, so the bridge starts once the port is open, with the options for
// the port chosen (the bus named after its device unless the options name it).
#include <functional>
#include <optional>
#include <string>

#include "gateway/gateway.h"
#include "platform/clock.h"

namespace tempbus {

class ConsoleGateway : public WaitSource, public RunningFace {
 public:
  // The bridge's options for the port chosen at start-up; throws
  // OperationError when they are refused.
  using OptionsFor = std::function<BridgeOptions(ComPort)>;
  ConsoleGateway(Core& core, Clock& clock, OptionsFor options, Bridge::LogSink log);
  // Publishes "offline" and disconnects.
  void stop();
  bool connected() { return gateway_ && gateway_->bridge().connected(); }
  // Why the bridge did not start; empty while it runs or has yet to start.
  const std::string& failure() const { return failure_; }
  std::vector<FaceGauge> gauges() override {
    return broker_gauge([this] { return connected(); });
  }

  int fd() const override { return gateway_ ? gateway_->fd() : -1; }
  bool wants_write() const override { return gateway_ && gateway_->wants_write(); }
  void on_ready(bool readable, bool writable) override {
    if (gateway_) gateway_->on_ready(readable, writable);
  }
  void service() override;
  double next_due() const override;

 private:
  Core& core_;
  Clock& clock_;
  OptionsFor options_;
  Bridge::LogSink log_;
  std::optional<Gateway> gateway_;
  std::string failure_;  // the start failed; logged once
};

}  // namespace tempbus
