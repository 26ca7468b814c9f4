#pragma once
// How the poll cycle paces the line: the fixed tick, or line pace, where the
// next exchange starts as soon as the reply in hand is whole or timed out.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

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

// The limits of the settings, one copy for the command line and the
// configuration file alike.
inline constexpr int kReplyTimeoutMax = 60;   // seconds; more than 0
inline constexpr int kGapMsMax = 10000;         // milliseconds, from 0
inline constexpr int kParamEveryMax = 1000;     // from 1

// The paces as the command line and the configuration file name them: "tick"
// is the fixed tick.
constexpr std::optional<Pace> pace_named(std::string_view name) {
  if (name == "tick") return Pace::tick;
  if (name == "line") return Pace::line;
  return std::nullopt;
}
constexpr std::string_view pace_name(Pace pace) { return pace == Pace::line ? "line" : "tick"; }

inline bool reply_timeout_fits(double seconds) {
  return std::isfinite(seconds) && seconds > 0 && seconds <= kReplyTimeoutMax;
}

// The gap as given (whole milliseconds) and as the link keeps it (seconds).
constexpr double gap_seconds(int ms) { return static_cast<double>(ms) / 1000.0; }
inline int gap_ms(double seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); }

}  // namespace tempbus
