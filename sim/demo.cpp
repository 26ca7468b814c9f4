#include "sim/demo.h"

#include "sim/sim_port.h"
#include "state/state.h"

namespace tempbus {

std::unique_ptr<SerialPort> make_demo_port(Clock& clock) {
  SimBus::Options options;
  options.channels = kMaxChannels;
  return std::make_unique<SimPort>(clock, options);
}

}  // namespace tempbus
