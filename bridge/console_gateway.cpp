#include "bridge/console_gateway.h"

#include <utility>

#include "platform/errors.h"

namespace tempbus {

ConsoleGateway::ConsoleGateway(Core& core, Clock& clock, OptionsFor options, Bridge::LogSink log)
    : core_(core), clock_(clock), options_(std::move(options)), log_(std::move(log)) {}

void ConsoleGateway::service() {
  if (!gateway_ && failure_.empty() && core_.port) {
    try {
      gateway_.emplace(core_, clock_, options_(core_.st.port), log_);
      gateway_->start();
    } catch (const OperationError& e) {
      // The console goes on without the bridge; the reason is logged once.
      gateway_.reset();
      failure_ = std::string("mqtt: ") + e.what();
      log_(failure_);
    }
  }
  if (gateway_) gateway_->service();
}

// Without a bridge there is nothing to be due: the port is opened in a pass
// of the loop (start-up's answer, the link opening a lost line again), and
// service() runs at the wait after it; one that failed to start stays failed.
double ConsoleGateway::next_due() const { return gateway_ ? gateway_->next_due() : kNever; }

void ConsoleGateway::stop() {
  if (gateway_) gateway_->bridge().stop();
}

}  // namespace tempbus
