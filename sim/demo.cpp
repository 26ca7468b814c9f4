#include "sim/demo.h"

#include "sim/sim_port.h"
#include "state/state.h"

namespace tempbus {

std::unique_ptr<SerialPort> make_demo_port(Clock& clock) {
  SimBus::Options options;
  options.channels = kMaxChannels;
  auto port = std::make_unique<SimPort>(clock, options);
  // Something to watch: the second module starts cold and heats up through
  // its low alarm, and one sensor of the third module has failed.
  for (int ch = 5; ch <= 8; ++ch) port->bus().channel(ch).set_temperature(20.0 + 15.0 * (ch - 5));
  port->bus().set_fault(11, SimFault::Sensor);
  return port;
}

}  // namespace tempbus
