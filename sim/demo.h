#pragma once
#include <memory>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace tempbus {

// The port of --demo: an in-process simulated bus of 32 channels.
std::unique_ptr<SerialPort> make_demo_port(Clock& clock);

}  // namespace tempbus
