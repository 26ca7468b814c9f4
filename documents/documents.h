#pragma once
// The JSON documents the bridge publishes (and the web face serves), built
// from the core's channel report and the table alone so that they can be
// checked without a broker: a channel's state, the bus statistics, the
// discovery configs and the result of a set. Only the layers that link the
// JSON library include this header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/channel_documents.h"
#include "link/channel_report.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "state/state.h"

namespace tempbus {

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

// The same document as channel_state's text, written into `out` (cleared
// first, its capacity kept) without building a JSON tree: the bridge renders
// every state with it. `pending` is the text of the pending object ("{}").
// Without `times` the document lacks "time" and "params_time", without `x`
// it lacks "x" and "raw"'s "x": what the bridge compares a state by.
struct StateParts {
  bool times = true;
  bool x = true;
};
void format_channel_state(std::string& out, const ChannelReport& r, const ReadingTimes& times,
                          std::string_view pending = "{}", StateParts parts = {});

// A raw figure scaled for publishing: an integer when it is one.
nlohmann::json scaled_number(int16_t raw, double scale);
// The text of scaled_number(raw, scale), appended to `out`.
void append_scaled_number(std::string& out, int16_t raw, double scale);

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
// The gateway's own device, with a connectivity sensor of the line.
DiscoveryConfig discovery_gateway(std::string_view bus_id, std::string_view version);
// The configs of one channel: X, Y, W, L-, L+ and the alarms and the sensor
// error, under one device per channel linked to the gateway's. Each entity's
// name says what it is with its code ("W setpoint", "L- low limit"), so that
// the entity ids made of them differ.
std::vector<DiscoveryConfig> discovery_channel(const State& st, const ChannelReport& r, std::string_view bus_id,
                                               bool writes);

// What discovery_channel's configs depend on besides the bus: equal texts,
// equal configs, so that the configs are built only when it changes.
std::string discovery_inputs(const State& st, const ChannelReport& r, bool writes);

// {"code", "value", "result", "reason"} and "id" when the set had one.
nlohmann::json set_result(std::string_view code, const std::optional<double>& value, std::string_view result,
                          std::string_view reason, const std::optional<std::string>& id = std::nullopt);

}  // namespace tempbus
