#pragma once
#include <chrono>
#include <thread>

namespace tempbus {

struct WallTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// Monotonic seconds for every period, time-out and wait (never wraps), and the
// local wall clock for the date and time texts.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double monotonic() = 0;
  virtual WallTime wall() = 0;
  // Lets `seconds` pass. A virtual clock advances instead of sleeping.
  virtual void sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
};

}  // namespace tempbus
