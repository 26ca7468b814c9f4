#pragma once
// How the poll cycle paces the line: the fixed tick, or line pace, where the
// next exchange starts as soon as the reply in hand is whole or timed out.
#include <cstdint>

namespace tempbus {

// How the poll cycle paces the line.
enum class Pace : uint8_t {
  tick,  // one exchange every kPollTick, its reply collected by the next one
  line,  // the next exchange as soon as the reply in hand is whole or timed out
};

// The settings of line pace; the command line (and a configuration) fill them.
struct PaceSettings {
  Pace pace = Pace::tick;
  double reply_timeout = 0.55;  // seconds from RTS down until a reply that has not begun is given up
  double gap = 0.020;           // seconds between the end of a reply and the next frame
  // One parameter request after every N process-value requests: on a full
  // bus of 8 modules at 2400 baud each module's process values come about
  // every 3.9 s and each channel's parameter set about every 47 s.
  int param_every = 3;
};

}  // namespace tempbus
