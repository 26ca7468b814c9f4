#pragma once
// `tempbus serve`: the bus polled as the console polls it, without a
// terminal, and bridged to the broker; one log line per event; a terminating
// signal publishes "offline" and ends with status 0.
#include <functional>
#include <memory>
#include <string>

#include "bridge/bridge.h"
#include "gateway/gateway.h"
#include "link/core.h"
#include "platform/pacer.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "state/state.h"

namespace tempbus {

struct ServeSetup {
  std::string device;  // named in the log: the line, or "the simulated bus"
  int channels = 32;   // channels 1..N are polled (rounded up to a module)
  Language language = Language::en;
  bool wait_for_cts = true;
  bool echo = false;       // the line hands back every frame sent
  PortOpener open_port;    // opens the line again after a loss
  BridgeOptions bridge;
  FrameListener on_frame;  // every exchange (a frame trace)
  std::function<void(const LinkTraffic&)> on_stop;  // the link's counts at the end
  std::function<void(Core&)> prepare;  // after start-up's state, before the first poll (names)
};

// The loop of serve, one pass at a time: a poll tick of the bus, the bridge's
// due work, then asleep in one poll() until the next tick, the bridge's next
// due work, its socket or a signal.
class Server {
 public:
  // Starts the bridge's first connection attempt.
  Server(Clock& clock, std::unique_ptr<SerialPort> port, const ServeSetup& setup, Bridge::LogSink log);
  void pass();
  // Publishes "offline" and disconnects.
  void stop();

  Core& core() { return core_; }
  Gateway& gateway() { return *gateway_; }

 private:
  Clock& clock_;
  ServeSetup setup_;
  Bridge::LogSink log_;
  ClockPacer pacer_;
  Core core_;
  std::unique_ptr<Gateway> gateway_;
  std::string error_;  // reported once, not on every tick
};

// Runs until SIGTERM, SIGINT, SIGHUP or SIGQUIT; returns the exit status.
int serve(Clock& clock, std::unique_ptr<SerialPort> port, const ServeSetup& setup, const Bridge::LogSink& log);

}  // namespace tempbus
