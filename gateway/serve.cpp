#include "gateway/serve.h"

#include <algorithm>
#include <cstring>

#include "link/link.h"
#include "platform/errors.h"
#include "platform/fd_wait.h"
#include "platform/signals.h"

namespace tempbus {

Server::Server(Clock& clock, std::unique_ptr<SerialPort> port, const ServeSetup& setup, Bridge::LogSink log)
    : clock_(clock), setup_(setup), log_(std::move(log)), pacer_(clock) {
  core_.pacer = &pacer_;
  set_up_after_startup(core_, StartupAnswers{setup_.language, 1, setup_.channels});
  if (setup_.prepare) setup_.prepare(core_);
  core_.port = std::move(port);
  core_.open_port = setup_.open_port;
  core_.link.wait_for_cts = setup_.wait_for_cts;
  core_.link.echo = setup_.echo;
  core_.on_frame = setup_.on_frame;
  gateway_ = std::make_unique<Gateway>(core_, clock_, setup_.bridge, log_);
  log_("serve: polling channels 1.." + std::to_string(core_.st.bus_last) + " on " + setup_.device);
  gateway_->start();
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
  gateway_->service();
  // While a frame keys the line the broker's socket is not read: a set stored
  // then would be marked "?" with the write on the wire and never sent.
  const bool busy = pacer_.line_busy();
  const double until = std::min({poll_due(core_), gateway_->next_due(), clock_.monotonic() + 1});
  wait_on(busy ? nullptr : gateway_.get(), until - clock_.monotonic());
}

void Server::stop() {
  gateway_->bridge().stop();
  if (setup_.on_stop) setup_.on_stop(core_.link.traffic);
}

int serve(Clock& clock, std::unique_ptr<SerialPort> port, const ServeSetup& setup, const Bridge::LogSink& log) {
  signals::install(nullptr);
  Server server(clock, std::move(port), setup, log);
  while (signals::terminating_signal() == 0) server.pass();
  const char* name = sigabbrev_np(signals::terminating_signal());
  log(std::string("serve: stopping on ") + (name ? "SIG" + std::string(name) : "a signal"));
  server.stop();
  return 0;
}

}  // namespace tempbus
