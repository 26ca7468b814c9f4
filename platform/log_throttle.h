#pragma once
// A log line that may come a thousand times (a refused set, a client that
// connects and leaves at every poll, a refused connection): the first one of
// a window is written, the others are counted and summed up in one line when
// the window has ended. Every face of the gateway throttles its repeated
// lines this way, so a flood never floods the journal.
#include <cstdint>
#include <optional>
#include <string>

namespace tempbus {

class LogThrottle {
 public:
  static constexpr double kWindow = 10;  // seconds

  // True when the line of an event at monotonic time `now` is to be written;
  // false when it is counted into the window's summary instead.
  bool admit(double now) {
    if (now < window_end_) {
      ++suppressed_;
      return false;
    }
    window_end_ = now + kWindow;
    suppressed_ = 0;
    return true;
  }

  // Once the window has ended with lines counted, the summary to write
  // ("PREFIX: N more WHAT in the last 10 s"), and the next event starts a
  // window of its own; nothing otherwise.
  std::optional<std::string> summary(double now, const std::string& prefix, const std::string& what) {
    if (now < window_end_ || suppressed_ == 0) return std::nullopt;
    std::string line = prefix + ": " + std::to_string(suppressed_) + " more " + what + " in the last 10 s";
    suppressed_ = 0;
    window_end_ = -1;
    return line;
  }

  // When the summary falls due; -1 when nothing is counted.
  double due() const { return suppressed_ > 0 ? window_end_ : -1; }

 private:
  double window_end_ = -1;
  uint64_t suppressed_ = 0;
};

}  // namespace tempbus
