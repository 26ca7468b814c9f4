#pragma once
// The documents the bridge publishes, built from the core's channel report
// and the table alone so that they can be checked without a broker: a
// channel's state, the bus statistics, the gateway's info, the discovery
// configs, and the decision on a set from the network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/channel_report.h"
#include "link/link_state.h"
#include "link/set_service.h"
#include "platform/clock.h"
#include "state/state.h"

namespace tempbus {

struct Core;

// When a channel's readings arrived, in wall seconds since the epoch (with
// their fraction): taken once when a reading is first seen, never again
// derived from its age.
struct ReadingTimes {
  std::optional<double> values;  // the last process values
  std::optional<double> params;  // the last parameter set
};

// The wall clock's reading in seconds since the epoch (local time, as the
// clock gives it, to its hundredths).
double wall_seconds(const WallTime& t);
// ISO 8601 local time to the millisecond with its offset from UTC, e.g.
// "2026-12-21T10:00:05.120+01:00".
std::string iso_time_ms(double epoch_seconds);

// A channel's state: {"channel", "name", "quality", "available", "unit", "x",
// "w", "y", "l_minus", "l_plus", "alarm_low", "alarm_high", "sensor_error",
// "mark", "pending", "time", "params_time", "raw"}. Temperatures are scaled,
// "raw" holds the controller's own figures. What was never read is null: the
// process values until the first are accepted, the parameters until the first
// set; X is null while the sensor has failed. "pending" holds the values of
// sets taken from the network and not yet read back ({"w": 25.5}), scaled;
// w, l_minus and l_plus stay the controller's until then.
nlohmann::json channel_state(const ChannelReport& r, const ReadingTimes& times,
                             const nlohmann::json& pending = nlohmann::json::object());

// A raw figure scaled for publishing: an integer when it is one.
nlohmann::json scaled_number(int16_t raw, double scale);

// {"time", "channels": [{"channel", "requests", "accepted", "rejected", "silent"}, ...]}
// for the bus range.
// A module's process-value request counts for its first channel, the address
// it is sent to.
nlohmann::json bus_stats_json(const State& st, const LinkTraffic& stats, const WallTime& now);

// Home Assistant discovery configs: a topic and its retained config.
struct DiscoveryConfig {
  std::string topic;
  nlohmann::json config;
};

// The filter that finds every config of the bus on a broker.
std::string discovery_filter(std::string_view bus_id);
// The gateway's own device, with a connectivity sensor of the line.
DiscoveryConfig discovery_gateway(std::string_view bus_id, std::string_view version);
// The configs of one channel: X, Y, W, L-, L+ and the alarms and the sensor
// error, under one device per channel linked to the gateway's. Each entity's
// name says what it is with its code ("W setpoint", "L- low limit"), so that
// the entity ids made of them differ.
std::vector<DiscoveryConfig> discovery_channel(const State& st, const ChannelReport& r, std::string_view bus_id,
                                               bool writes);
// The topics discovery_channel gives for channel `ch`, whatever its values.
std::vector<std::string> discovery_topics(std::string_view bus_id, int ch, bool writes);

// A set from the network: `channel/N/set/CODE` with a number payload, or a
// JSON object {"value": NUMBER, "id": TEXT}.
struct SetDecision {
  bool accepted = false;
  int channel = 0;
  int column = 0;                // `par` column of the code
  std::string code;              // W, L- or L+ (the code as given when unknown)
  std::optional<double> number;  // the value as given (scaled), when it is a number
  std::optional<std::string> id; // the set's id, echoed on the result
  int16_t value = 0;             // the raw figure stored, when accepted
  int16_t before = 0;            // the controller's value until the set is read back
  SetId ticket = 0;              // the set service's ticket, when submitted
  std::string reason;            // why refused
};

inline constexpr std::size_t kMaxSetId = 64;

// Reads a set from its topic levels and payload, without judging it: the
// channel level must be a number, the code W, L- or L+, the payload a
// number (or an object with "value" and "id"). `code_level` is
// percent-decoded first, so that L+ (a "+" cannot stand in a topic name) is
// written L%2B. `accepted` says it could be read.
SetDecision read_set(const State& st, std::string_view channel_level, std::string_view code_level,
                     std::string_view payload);

// Reads a set and submits it to the core's set service as MQTT's: refused
// when it cannot be read, the channel is outside the bus range or not
// published, writes are off, the channel has no parameter set yet, or the
// value lies outside the parameter view's limits for the line. The value is
// in the channel's published unit: it is divided by the channel's scale
// before the check, and the limits a refusal names are scaled too.
SetDecision take_set(Core& core, std::string_view channel_level, std::string_view code_level,
                     std::string_view payload);

// {"code", "value", "result", "reason"} and "id" when the set had one.
nlohmann::json set_result(std::string_view code, const std::optional<double>& value, std::string_view result,
                          std::string_view reason, const std::optional<std::string>& id = std::nullopt);

}  // namespace tempbus
