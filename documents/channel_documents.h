#pragma once
// What the bridge takes from the core's channel report and the table alone,
// so that it can be checked without a broker: the times of the readings, the
// discovery topics, and the decision on a set from the network. The JSON
// documents it publishes are in bridge/documents.h, which only the bridge's
// own files and its tests include.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The filter that finds every config of the bus on a broker.
std::string discovery_filter(std::string_view bus_id);
// The topics discovery_channel gives for channel `ch`, whatever its values.
std::vector<std::string> discovery_topics(std::string_view bus_id, int ch, bool writes);

// A set from the network: `channel/N/set/CODE` with a number payload, or a
// JSON object {"value": NUMBER, "id": TEXT}.
struct SetDecision {
  bool accepted = false;
  int channel = 0;
  std::string channel_text;      // the channel as given, for the refusal's words
  int column = 0;                // `par` column of the code
  std::string code;              // W, L- or L+ (the code as given when unknown)
  std::optional<double> number;  // the value as given (scaled), when it is a number
  std::optional<std::string> id; // the set's id, echoed on the result
  int16_t value = 0;             // the raw figure stored, when accepted
  int16_t before = 0;            // the controller's value until the set is read back
  SetId ticket = 0;              // the set service's ticket, when submitted
  SetRefusal refusal = SetRefusal::none;  // why refused, for the face to choose its answer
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

// Submits a set that was read (`d.accepted`; otherwise it is rejected as
// malformed with `d.reason`) to the core's set service for `origin` and
// `who`, as take_set does for MQTT: the scaled value divided by the
// channel's scale, the refusal worded in the channel's published figures.
// A channel kept off the network is worded as unknown, as one off the bus.
SetDecision submit_read_set(Core& core, SetDecision d, SetOrigin origin, std::string who);

}  // namespace tempbus
