#pragma once
// Wires a simulated bus to the in-memory port: every frame the program sends
// reaches the bus when its last byte has left at 2400 baud, and the bus's
// replies arrive byte by byte at 2400 baud.
#include <functional>
#include <memory>
#include <string>

#include "platform/fake/memory_port.h"
#include "sim/bus.h"

namespace tempbus {

inline void connect_sim_bus(MemoryPort& port, std::shared_ptr<SimBus> bus) {
  port.on_send = [&port, bus](const std::string& bytes, double time) {
    const double last_byte = time + static_cast<double>(bytes.size()) * kCharTime;
    for (const SimBus::Reply& r : bus->receive(bytes, last_byte)) {
      double at = r.start;
      for (char b : r.bytes) {
        at += kCharTime;
        port.deliver(std::string(1, b), at);
      }
    }
  };
}

// For ScenarioOptions::attach_bus.
inline std::function<void(MemoryPort&)> sim_bus_attacher(std::shared_ptr<SimBus> bus) {
  return [bus](MemoryPort& port) { connect_sim_bus(port, bus); };
}

inline std::shared_ptr<SimBus> make_sim_bus(int channels, uint32_t seed = 1) {
  SimBus::Options options;
  options.channels = channels;
  options.seed = seed;
  return std::make_shared<SimBus>(options);
}

}  // namespace tempbus
