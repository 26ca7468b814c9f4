#pragma once
// One channel as every face of the gateway reports it: the values the
// controller last sent, how fresh and how trustworthy they are, its name, unit
// and scale. The bridge renders it as JSON, the log job as a CSV row, and any
// other face (registers, metrics) reads the same report, so that all of them
// agree on what a value is and when it was measured.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "platform/clock.h"
#include "state/state.h"

namespace tempbus {

// How a channel is published, as the configuration sets it.
struct ChannelSettings {
  double scale = 1.0;  // published value = raw × scale (controllers that count in tenths)
  std::string unit;    // UTF-8; empty: the unit decoded from the channel's K7
  bool publish = true; // false keeps the channel off the network
};
using ChannelSettingsTable = std::array<ChannelSettings, kChannelRows>;

// How far a channel's process values can be trusted.
enum class Quality : uint8_t {
  good,
  stale,         // no process values accepted for kStaleAfter while the line is up
  sensor_error,  // the controller reports its sensor failed
  no_data,       // never read
  line_lost,     // the line is lost
};
std::string_view quality_name(Quality q);  // "good", "stale", "sensor_error", "no_data", "line_lost"

// The channel's status mark as text: "D", "A", "?", or empty.
std::string_view mark_text(int16_t mark);

// A channel unheard for this long is stale, and unavailable.
inline constexpr double kStaleAfter = 10.0;

// Records when each channel was last heard; called by the link for every
// accepted reply (`now` monotonic).
void record_fresh(LinkState& link, const Request& answered, int ch, double now);

// raw × scale, rounded to the decimals of the scale, so that 215 × 0.1 is
// 21.5 and not 21.500000000000004.
double scaled_value(int16_t raw, double scale);

struct ChannelReport {
  int channel = 0;
  std::string name;   // UTF-8, without the blanks that align it on screen
  std::string unit;   // "°C" or "°F" from K7, or the configured unit
  double scale = 1.0;
  bool publish = true;

  bool has_values = false;  // process values accepted at least once
  bool has_params = false;  // a parameter set accepted at least once
  // Raw controller figures; meaningful only where has_values / has_params say so.
  int16_t x = 0, y = 0;
  int16_t w = 0, l_minus = 0, l_plus = 0;
  int16_t status = 0;  // the switching output bits (E4) as one word
  bool alarm_low = false, alarm_high = false;
  bool sensor_error = false;  // sensor or cold-junction fault: X is no measurement

  Quality quality = Quality::no_data;
  std::optional<double> values_age;  // seconds since the last accepted process values
  std::optional<double> params_age;  // seconds since the last accepted parameter set
  bool available = false;            // the line is up and the channel answered within kStaleAfter
  WriteResult last_write = WriteResult::None;
  int16_t mark = kMarkNone;

  // X as a measurement: empty until read, and when the sensor failed.
  std::optional<int16_t> measured_x() const {
    if (!has_values || sensor_error) return std::nullopt;
    return x;
  }
  double scaled(int16_t raw) const { return scaled_value(raw, scale); }

  // Every field alike; a face that weighs whether a channel changed leaves
  // the ages out first (they move with the clock; `available` and `quality`
  // carry what they mean).
  bool operator==(const ChannelReport&) const = default;
};

// ISO 8601 local time with its offset from UTC, e.g. "2026-12-21T10:00:05+01:00";
// with `seconds_before`, the time that many seconds before `t` (when a value
// of the report, `now` minus its age, was measured).
std::string iso_time(const WallTime& t, double seconds_before = 0);

// The channel's name on the plant network of bus `bus`: a name the console
// gave by default ("zone  A") says nothing there, so such a channel (and one
// without a name) is named by its bus and number ("hall1 channel 10"); the
// console keeps its names.
std::string network_name(const State& st, const ChannelReport& r, std::string_view bus);

// The report of channel `ch` at monotonic time `now`.
ChannelReport channel_report(const State& st, const LinkState& link, const ChannelSettingsTable& settings, int ch,
                             double now);

}  // namespace tempbus
