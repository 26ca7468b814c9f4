#pragma once
#include "platform/clock.h"

namespace tempbus {

// The machine's clocks: a steady clock for periods and waits, the local time
// zone for the date and time texts.
class SystemClock : public Clock {
 public:
  double monotonic() override;
  WallTime wall() override;
};

}  // namespace tempbus
