#pragma once
// A simulated controller bus: modules of four simulated channels that answer
// the bus protocol. Bytes from the PC go in with the time their last byte
// arrived; replies come out with the time their first byte is on the line,
// one character every 1/240 s at 2400 baud. Deterministic for a seed.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/controller.h"

namespace tempbus {

inline constexpr double kCharTime = 1.0 / 240.0;  // one 10-bit character at 2400 baud

class SimBus {
 public:
  struct Options {
    int channels = 32;  // channels 1..channels exist; the rest are absent
    uint32_t seed = 1;
    double min_delay = 0.020;  // reply delay after the request's last byte
    double max_delay = 0.060;
    double char_time = kCharTime;  // one character on the line (10 bits at the baud rate)
  };
  struct Reply {
    double start;       // first byte on the line
    std::string bytes;  // byte i arrives at start + (i + 1) * kCharTime
  };
  // What the bus made of one frame, for the simulator's log.
  struct Event {
    double time;
    std::string frame;
    std::string outcome;
  };

  SimBus();
  explicit SimBus(Options options);

  // Bytes sent by the PC; `time` is when the last of them arrived. Every frame
  // they complete (up to its carriage return) is answered.
  std::vector<Reply> receive(std::string_view bytes, double time);

  // Runs the thermal models up to monotonic `time`.
  void advance(double time);

  // Channel 1..32.
  SimController& channel(int ch) { return controllers_.at(static_cast<std::size_t>(ch - 1)); }
  void set_fault(int ch, SimFault fault) { channel(ch).fault = fault; }

  std::vector<Event> events;  // kept only when keep_events is set
  bool keep_events = false;

 private:
  // Each returns what became of the frame, for the events.
  std::string answer(const std::string& frame, double time, std::vector<Reply>& out);
  std::string reply(SimController& c, std::string bytes, double time, std::vector<Reply>& out);
  SimController* addressed(std::string_view digits);

  Options options_;
  std::mt19937 rng_;
  std::vector<SimController> controllers_;
  std::string line_;
  double model_time_ = -1;
  std::vector<std::string> late_;  // answers held back until the next frame
  bool noisy_turn_ = false;
};

}  // namespace tempbus
