#include "gateway/serve.h"

#include <algorithm>
#include <cstring>

#include "link/link.h"
#include "platform/errors.h"
#include "platform/posix/fd_wait.h"
#include "platform/posix/signals.h"

namespace tempbus {

Server::Server(Clock& clock, Poller& poller, std::unique_ptr<SerialPort> port, const ServeSetup& setup,
               LogSink log)
    : clock_(clock), poller_(poller), setup_(setup), log_(std::move(log)), pacer_(clock) {
  core_.pacer = &pacer_;
  set_up_after_startup(core_, StartupAnswers{setup_.language, ComPort::com1, setup_.channels});
  if (setup_.configure) setup_.configure(core_);
  core_.port = std::move(port);
  core_.open_port = setup_.open_port;
  core_.link.wait_for_cts = setup_.wait_for_cts;
  core_.link.echo = setup_.echo;
  core_.link.pace = setup_.pace;
  // A wait of the link's own (a pause, the end of a scan) sleeps in the
  // same poller on the line alone.
  pacer_.wait_line = [this](int fd, double seconds) { poller_.wait({fd}, nullptr, seconds); };
  sources_.add(line_);
  core_.on_frame = setup_.on_frame;
  faces_ = std::make_unique<Faces>(sources_, core_, clock_, setup_.faces, log_);
  // The bus is polled by whole modules of four channels, as the console's
  // start-up rounds the number of channels; the first line says so.
  std::string polled = "serve: polling channels 1.." + std::to_string(core_.st.bus_last);
  if (core_.st.bus_last != setup_.channels)
    polled += " (whole modules of 4 for --channels " + std::to_string(setup_.channels) + ")";
  log_(polled + " on " + setup_.device);
  faces_->start();
}

void Server::pass() {
  // The line's own failures are the link's: it reports them as events and
  // opens the line again. What else fails is reported once.
  try {
    poll_tick(core_);
    error_.clear();
  } catch (const OperationError& e) {
    if (error_ != e.what()) log_("serve: " + std::string(e.what()));
    error_ = e.what();
  }
  // A set taken from the network while a frame keys the line is held by the
  // core's set service and stored as soon as RTS is down.
  // The next tick on the loop's heap, moved only when its time moved.
  tick_.set(poll_due(core_));
  sources_.service();
  const double until = std::min(sources_.next_due(), clock_.monotonic() + 1);
  poller_.wait({}, &sources_, until - clock_.monotonic());
}

void Server::stop() {
  faces_->stop();
  if (setup_.on_stop) setup_.on_stop(core_.link.traffic);
}

int serve(Clock& clock, std::unique_ptr<SerialPort> port, const ServeSetup& setup, const LogSink& log) {
  signals::install(nullptr);
  // SIGHUP is a service's reload (systemctl reload); it never ends serve.
  // Started without a configuration file (the options of an environment
  // file) there is nothing to read again, and that is said.
  signals::hangup_reloads();
  PosixPoller poller;
  Server server(clock, poller, std::move(port), setup, log);
  try {
    while (signals::terminating_signal() == 0) {
      server.pass();
      if (!signals::take_hangup()) continue;
      if (setup.on_hangup) setup.on_hangup(server);
      else log("serve: SIGHUP: no configuration file to read again");
    }
  } catch (const WaitFailed& e) {
    // The loop cannot sleep: it ends, "offline" published, with a status the
    // service is restarted on.
    log("serve: " + std::string(e.what()));
    server.stop();
    return kServeWaitFailed;
  }
  const char* name = sigabbrev_np(signals::terminating_signal());
  log(std::string("serve: stopping on ") + (name ? "SIG" + std::string(name) : "a signal"));
  server.stop();
  return 0;
}

}  // namespace tempbus
