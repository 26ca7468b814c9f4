#pragma once
// The documents the bridge publishes, built from the table alone so that they
// can be checked without a broker: a channel's state, the bus statistics, the
// discovery configs, and the decision on a set from the network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "link/link_state.h"
#include "platform/clock.h"
#include "state/state.h"

namespace tempbus {

// ISO 8601 local time with its offset from UTC, e.g. "2026-12-21T10:00:05+01:00".
std::string iso_time(const WallTime& t);

// The channel's name as UTF-8, without the blanks that align it on screen.
std::string channel_name_utf8(const State& st, int ch);

// {"channel", "name", "x", "w", "y", "alarm_low", "alarm_high", "sensor_error",
//  "mark", "time"}; "time" is null until a reply of the channel was accepted.
nlohmann::json channel_state(const State& st, int ch, const std::optional<WallTime>& last_reply);

// {"time", "channels": [{"channel", "requests", "accepted", "rejected", "silent"}, ...]}
// for the bus range.
// A module's process-value request counts for its first channel, the address
// it is sent to.
nlohmann::json bus_stats_json(const State& st, const LinkTraffic& stats, const WallTime& now);

// Home Assistant discovery: the topic and config of X as a temperature sensor
// and of W as a number (a sensor when writes are off).
struct DiscoveryConfig {
  std::string topic;
  nlohmann::json config;
};
DiscoveryConfig discovery_x(const State& st, std::string_view bus_id, int ch);
DiscoveryConfig discovery_w(const State& st, std::string_view bus_id, int ch, bool writes);

// A set from the network: `channel/N/set/CODE` with a number payload.
struct SetDecision {
  bool accepted = false;
  int channel = 0;
  int column = 0;                // `par` column of the code
  std::string code;              // W, L- or L+ (the code as given when unknown)
  std::optional<double> number;  // the payload, when it is a number
  int16_t value = 0;             // what is stored, when accepted
  std::string reason;            // why refused
};

// Decides on a set: refused when writes are off, the channel is outside the
// bus range, the code is not W, L- or L+, the payload is not a number, the
// channel has no parameter set yet, or the value lies outside the parameter
// view's limits for the line. `code_level` is percent-decoded first, so that
// L+ (a "+" cannot stand in a topic name) is written L%2B.
SetDecision decide_set(const State& st, std::string_view channel_level, std::string_view code_level,
                       std::string_view payload, bool writes);

// {"code", "value", "result", "reason"}.
nlohmann::json set_result(std::string_view code, const std::optional<double>& value, std::string_view result,
                          std::string_view reason);

}  // namespace tempbus
