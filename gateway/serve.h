#pragma once
// `tempbus serve`: the bus polled as the console polls it, without a
// terminal, and bridged to the broker; one log line per event; a terminating
// signal publishes "offline" and ends with status 0.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gateway/faces.h"
#include "link/core.h"
#include "platform/pacer.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/event_loop.h"
#include "state/state.h"

namespace tempbus {

class Server;

using LogSink = std::function<void(const std::string&)>;

struct ServeSetup {
  std::string device;  // named in the log: the line, or "the simulated bus"
  int channels = 32;   // channels 1..N are polled (rounded up to a module)
  Language language = Language::en;
  bool wait_for_cts = true;
  bool echo = false;       // the line hands back every frame sent
  PaceSettings pace;       // how the poll cycle paces the line
  PortOpener open_port;    // opens the line again after a loss
  FacesSetup faces;        // the faces asked for: the bridge, the servers, the history
  FrameListener on_frame;  // every exchange (a frame trace)
  std::function<void(const LinkTraffic&)> on_stop;  // the link's counts at the end
  // Runs once the core is set up: channel names and publishing settings.
  std::function<void(Core&)> configure;
  // SIGHUP: the settings are read again while the line and the broker stay
  // connected. Without it SIGHUP is logged and changes nothing.
  std::function<void(Server&)> on_hangup;
};

// The loop of serve, one pass at a time: a poll tick of the bus, the loop's
// due work (its timers, the faces: bridge, Modbus, metrics), then asleep in
// the poller until the next tick, a face's next due work, one of the sources'
// descriptors (the line's among them while a reply is awaited) or a signal.
// The poller is the POSIX one in `tempbus serve` and the fake platform's
// virtual clock in scenarios.
class Server {
 public:
  // Makes every face (the bridge's first connection attempt once the first
  // line is logged, the servers listening); throws OperationError when an address cannot be had.
  Server(Clock& clock, Poller& poller, std::unique_ptr<SerialPort> port, const ServeSetup& setup,
         LogSink log);
  void pass();
  // Publishes "offline" and disconnects.
  void stop();

  Core& core() { return core_; }
  Faces& faces() { return *faces_; }
  // The loop's sources: the line while a reply is awaited, the faces of the
  // gateway (the broker's socket, the Modbus and HTTP listeners and their
  // clients), and whatever else registers.
  EventLoop& sources() { return sources_; }

 private:
  Clock& clock_;
  Poller& poller_;
  ServeSetup setup_;
  LogSink log_;
  ClockPacer pacer_;
  Core core_;
  // Before the faces: they leave it when they are destroyed.
  EventLoop sources_{&clock_};
  // The line's descriptor while a reply is awaited: its bytes end the wait,
  // and the next pass's tick reads them.
  LineSource line_{pacer_};
  // The bus's next poll tick (the tick itself runs at the top of the pass).
  Deadline tick_{sources_};
  std::unique_ptr<Faces> faces_;
  std::string error_;  // reported once, not on every tick
};

// serve's status when its wait failed (platform/posix/fd_wait.h), as an internal error.
inline constexpr int kServeWaitFailed = 70;
// Runs until SIGTERM, SIGINT or SIGQUIT; returns the exit status. Sleeps in
// ppoll (platform/posix/fd_wait.h).
int serve(Clock& clock, std::unique_ptr<SerialPort> port, const ServeSetup& setup, const LogSink& log);

}  // namespace tempbus
