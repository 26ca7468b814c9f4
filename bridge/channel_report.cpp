/*
 * Turns the controller table into the JSON documents of a bus (channel state, traffic counts,
 * discovery configs, set results) and judges a set that arrives as topic levels and text. These
 * are free functions without state of their own: they read a const State and hand back values, so
 * sending a document or storing an accepted set is left to the caller. The discovery functions
 * start from one common object, add the keys of their entity and pair it with its topic. A set
 * passes through decoding, number parsing and a chain of checks that ends in check_set.
 */
#include "bridge/channel_report.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "link/remote_set.h"
#include "state/param_fields.h"
#include "platform/cp437.h"
#include "state/status_bits.h"

namespace tempbus {
namespace {

using nlohmann::json;

std::string_view mark_text(int16_t mark) {
  switch (mark) {
    case kMarkRead: return "D";
    case kMarkWrite: return "A";
    case kMarkVerify: return "?";
    default: return "";
  }
}

// The result is a view into the caller's characters, so it must be used or copied while they live.
// Text of blanks only gives an empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The whole trimmed text has to be one finite number: " 21.5\n" gives 21.5, while "21,5", "21.5 C"
// and an empty payload give nothing. from_chars also reads "inf" and "nan", which is why isfinite
// is asked last.
std::optional<double> payload_number(std::string_view payload) {
  const std::string_view t = trim(payload);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Gives -1 for anything but a hex digit, which percent_decoded uses to tell an escape from plain
// text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape counts only with two hex digits after the "%"; otherwise the "%" is kept as it
    // stands. "L%2B" becomes "L+", as 2 * 16 + 11 = 43 is the code of "+".
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The parameter view's number line that shows `column`, whose limits a set obeys.
const PageRow* number_line_of(const State& st, int column) {
  // Null when no number line shows the column, so callers have to test the result.
  for (int k = 1; k <= kLastNumberLine; ++k)
    if (page_row(st, k).param_col == column) return &page_row(st, k);
  return nullptr;
}

std::string topic_base(std::string_view bus_id) { return "tempbus/" + std::string(bus_id); }

// Discovery ids take letters, digits, "_" and "-" only. The node id names the
// bus, so that a broker's ACL can keep a gateway to its own configs.
std::string node_id(std::string_view bus_id) {
  std::string id = "tempbus_";
  // The cast keeps isalnum defined for bytes above 127, which may be negative as char. A bus id
  // "hall.2" gives "tempbus_hall_2".
  for (char c : bus_id) id += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return id;
}

std::string object_id(std::string_view bus_id, int ch, std::string_view what) {
  return node_id(bus_id) + "_" + std::to_string(ch) + "_" + std::string(what);
}

// homeassistant/COMPONENT/tempbus_BUS/N_WHAT/config
std::string discovery_topic(std::string_view component, std::string_view bus_id, int ch, std::string_view what) {
  return "homeassistant/" + std::string(component) + "/" + node_id(bus_id) + "/" + std::to_string(ch) + "_" +
         std::string(what) + "/config";
}

// The keys every entity shares. All entities of a bus carry the same device identifier, which
// groups them under one device, and the same availability topic, so a single "offline" on the
// bus's status marks them all unavailable. A channel without a name is called by its number.
json discovery_common(const State& st, std::string_view bus_id, int ch, std::string_view what,
                      std::string_view label) {
  const std::string base = topic_base(bus_id);
  std::string name = channel_name_utf8(st, ch);
  if (name.empty()) name = "channel " + std::to_string(ch);
  return json{
      {"name", name + " " + std::string(label)},
      {"unique_id", object_id(bus_id, ch, what)},
      {"availability_topic", base + "/status"},
      {"payload_available", "online"},
      {"payload_not_available", "offline"},
      {"device",
       {{"identifiers", json::array({"tempbus_" + std::string(bus_id)})},
        {"name", "tempbus " + std::string(bus_id)},
        {"model", "tempbus gateway"}}},
  };
}

// K7 bit 3 switches the channel's temperature unit to °F.
std::string temperature_unit(const State& st, int ch) { return bit(st.par(ch, kColK7), 3) ? "°F" : "°C"; }

}  // namespace

// The offset is worked out for the given local time itself. With tm_isdst at -1 mktime decides
// whether summer time holds, and it works on a copy, so the printed date and time stay as given.
// "%z" yields "+0100", which is cut into "+01" and "00" to print "+01:00"; if mktime fails, the
// offset stays "+00:00".
std::string iso_time(const WallTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  char zone[8] = "+0000";
  std::tm normal = tm;
  if (std::mktime(&normal) != static_cast<std::time_t>(-1)) std::strftime(zone, sizeof zone, "%z", &normal);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%.3s:%.2s", t.year, t.month, t.day, t.hour,
                t.minute, t.second, zone, zone + 3);
  return text;
}

std::string channel_name_utf8(const State& st, int ch) {
  return std::string(trim(cp437_to_utf8(st.chan_name[ch])));
}

// The figures are the table's own, unscaled. "time" is null until a reply time is given.
json channel_state(const State& st, int ch, const std::optional<WallTime>& last_reply) {
  const ParTable& par = st.par;
  return json{
      {"channel", ch},
      {"name", channel_name_utf8(st, ch)},
      {"x", par(ch, kColX)},
      {"w", par(ch, kColW)},
      {"y", par(ch, kColY)},
      {"alarm_low", low_alarm(par(ch, kColE4))},
      {"alarm_high", high_alarm(par(ch, kColE4))},
      // The bar graph shows a cold-junction fault as a sensor error too.
      {"sensor_error", sensor_error(par(ch, kColE3)) || cold_junction_error(par(ch, kColE3))},
      {"mark", mark_text(par(ch, kColMark))},
      {"time", last_reply ? json(iso_time(*last_reply)) : json(nullptr)},
  };
}

json bus_stats_json(const State& st, const LinkTraffic& stats, const WallTime& now) {
  // Made an array from the start, so that an empty bus range gives [] and not null.
  json channels = json::array();
  // The range is clamped to 1 through kMaxChannels, whatever bus range the state holds.
  for (int ch = std::max<int>(st.bus_first, 1); ch <= st.bus_last && ch <= kMaxChannels; ++ch) {
    const ChannelTraffic& c = stats.channel[ch];
    channels.push_back({{"channel", ch},
                        {"requests", c.requests},
                        {"accepted", c.accepted},
                        {"rejected", c.rejected_total()},
                        {"silent", c.silent}});
  }
  return json{{"time", iso_time(now)}, {"channels", channels}};
}

DiscoveryConfig discovery_x(const State& st, std::string_view bus_id, int ch) {
  json config = discovery_common(st, bus_id, ch, "x", "X");
  config["state_topic"] = topic_base(bus_id) + "/channel/" + std::to_string(ch) + "/x";
  config["device_class"] = "temperature";
  config["state_class"] = "measurement";
  config["unit_of_measurement"] = temperature_unit(st, ch);
  return {discovery_topic("sensor", bus_id, ch, "x"), config};
}

// The entity is a "number" with writes and a "sensor" without. The two have different config
// topics but the same unique_id, so a change of `writes` moves the config to another topic.
DiscoveryConfig discovery_w(const State& st, std::string_view bus_id, int ch, bool writes) {
  const std::string channel_topic = topic_base(bus_id) + "/channel/" + std::to_string(ch);
  json config = discovery_common(st, bus_id, ch, "w", "W");
  config["state_topic"] = channel_topic + "/w";
  config["unit_of_measurement"] = temperature_unit(st, ch);
  if (!writes) {
    // Without writes the setpoint can only be watched.
    config["device_class"] = "temperature";
    return {discovery_topic("sensor", bus_id, ch, "w"), config};
  }
  const PageRow* line = number_line_of(st, kColW);
  config["command_topic"] = channel_topic + "/set/W";
  config["min"] = line ? line->min_value : 0;
  config["max"] = line ? line->max_value : 0;
  config["step"] = 1;
  config["mode"] = "box";
  return {discovery_topic("number", bus_id, ch, "w"), config};
}

// The checks run in a fixed order and the first to fail gives the reason. Code and number are
// filled in before any of them, so even a refusal for writes being off can name what was asked;
// channel and column stay 0 until their own check is reached.
SetDecision decide_set(const State& st, std::string_view channel_level, std::string_view code_level,
                       std::string_view payload, bool writes) {
  SetDecision d;
  d.code = percent_decoded(code_level);
  d.number = payload_number(payload);
  auto refuse = [&d](std::string reason) {
    d.reason = std::move(reason);
    return d;
  };
  if (!writes) return refuse("writes are off (the gateway runs without --mqtt-write)");

  int ch = 0;
  auto [end, ec] = std::from_chars(channel_level.data(), channel_level.data() + channel_level.size(), ch);
  // The whole level must be the number: "3a" stops the parser early and is refused like a channel
  // outside the bus range.
  if (channel_level.empty() || ec != std::errc() || end != channel_level.data() + channel_level.size() ||
      !in_bus_range(st, ch))
    return refuse("unknown channel " + std::string(channel_level) + " (the bus has channels " +
                  std::to_string(st.bus_first) + " to " + std::to_string(st.bus_last) + ")");
  d.channel = ch;

  d.column = set_column(d.code);
  if (d.column == 0) return refuse("unknown code " + d.code + " (a set takes W, L- or L+)");

  if (!d.number) return refuse("the payload is not a number");
  // The number may be dereferenced only after the check above. The stored value is the one
  // check_set returns, not the payload's.
  const SetCheck check = check_set(st, ch, d.column, *d.number);
  if (!check.accepted()) return refuse(check.reason);
  d.value = check.value;
  d.accepted = true;
  return d;
}

json set_result(std::string_view code, const std::optional<double>& value, std::string_view result,
                std::string_view reason) {
  json v = nullptr;
  if (value) {
    // Whole values are written as integers, 25.0 as 25, while 25.5 stays a fraction. The bound
    // keeps the cast within long long, where a larger double could overflow it. Without a value
    // the field is null.
    if (*value == std::nearbyint(*value) && std::fabs(*value) < 1e15) v = static_cast<long long>(*value);
    else v = *value;
  }
  return json{{"code", code}, {"value", v}, {"result", result}, {"reason", reason}};
}

}  // namespace tempbus
