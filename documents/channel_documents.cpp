/*
 * Builds the JSON documents and MQTT topics under which a bus and its channels are published, with
 * the Home Assistant discovery configs, and turns incoming set messages into requests. Outward, a
 * ChannelReport becomes a state document, either as a json value or as text written into the
 * caller's buffer, and the two forms have to agree in keys and figures. Discovery walks one entity
 * table whose names are also keys of that state. Inward, read_set parses the topic levels and
 * payload without changing anything, then submit_read_set converts the value to raw figures,
 * submits it to the core and words a refusal.
 */
#include "documents/channel_documents.h"
#include "documents/documents.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "link/core.h"
#include "link/remote_set.h"
#include "platform/local_time.h"
#include "state/param_fields.h"

namespace tempbus {
namespace {

using nlohmann::json;

// The result is a view into the text passed in and lives no longer than it; blank text gives an
// empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The number must fill the whole trimmed payload: " 21.5\n" gives 21.5, while "21,5" stops at the
// comma and "+5" fails at its sign, which from_chars does not take. "nan" and "inf" do parse, so
// the isfinite test is what keeps them out.
std::optional<double> payload_number(std::string_view payload) {
  const std::string_view t = trim(payload);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass: "L%2B" becomes "L+", and a decoded byte is not looked at again, so "%252B"
// gives "%2B". A "%" without two hex digits after it stays as it stands.
std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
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
  // The first line showing the column wins; a column shown on none gives nullptr, for which the
  // discovery functions put limits of 0.
  for (int k = 1; k <= kLastNumberLine; ++k)
    if (page_row(st, k).param_col == column) return &page_row(st, k);
  return nullptr;
}

// The level is quoted as it arrived, because it may be text that is no number at all.
std::string unknown_channel(const State& st, std::string_view level) {
  return "unknown channel " + std::string(level) + " (the bus has channels " + std::to_string(st.bus_first) + " to " +
         std::to_string(st.bus_last) + ")";
}

std::string topic_base(std::string_view bus_id) { return "tempbus/" + std::string(bus_id); }
std::string channel_topic(std::string_view bus_id, int ch) { return topic_base(bus_id) + "/channel/" + std::to_string(ch); }

// Discovery ids take letters, digits, "_" and "-" only. The node id names the
// bus, so that a broker's ACL can keep a gateway to its own configs.
std::string node_id(std::string_view bus_id) {
  std::string id = "tempbus_";
  // The cast matters: isalnum is undefined for a negative char, which a byte of a non-ASCII bus id
  // can be. An id "kiln.2" gives "tempbus_kiln_2".
  for (char c : bus_id) id += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return id;
}

// homeassistant/COMPONENT/tempbus_BUS/N_WHAT/config
std::string discovery_topic(std::string_view component, std::string_view bus_id, std::string_view object) {
  return "homeassistant/" + std::string(component) + "/" + node_id(bus_id) + "/" + std::string(object) + "/config";
}

// One entity of a channel: what it shows, its component with and without writes.
struct Entity {
  std::string_view what;   // object id suffix and state key
  std::string_view label;  // entity name under the channel's device
  std::string_view component;
  int column = 0;          // a settable code's column: a number with writes on
};
// Each `what` must equal a key of the state document, since the value templates read
// value_json.<what>; renaming one also changes its unique id and discovery topic. The rows' order
// is the order of the configs and topics returned.
constexpr Entity kEntities[] = {
    {"x", "X process value", "sensor"},
    {"y", "Y output", "sensor"},
    {"w", "W setpoint", "sensor", kColW},
    {"l_minus", "L- low limit", "sensor", kColLMinus},
    {"l_plus", "L+ high limit", "sensor", kColLPlus},
    {"alarm_low", "low alarm", "binary_sensor"},
    {"alarm_high", "high alarm", "binary_sensor"},
    {"sensor_error", "sensor error", "binary_sensor"},
};

// With writes on, w, l_minus and l_plus turn from "sensor" into "number". The component is a level
// of the discovery topic, so the same entity then has a different config topic.
std::string_view component_of(const Entity& e, bool writes) { return writes && e.column != 0 ? "number" : e.component; }

std::string object_of(int ch, const Entity& e) { return std::to_string(ch) + "_" + std::string(e.what); }

// The entities are published with availability mode "all", so one counts as available while the
// gateway is online, the line is ok and the channel itself is online. Each entry names its own
// payloads because the link topic says "ok" and "lost" where the others say "online" and
// "offline".
json availability_list(std::string_view bus_id, int ch) {
  const std::string base = topic_base(bus_id);
  return json::array({
      {{"topic", base + "/status"}, {"payload_available", "online"}, {"payload_not_available", "offline"}},
      {{"topic", base + "/link"}, {"payload_available", "ok"}, {"payload_not_available", "lost"}},
      {{"topic", channel_topic(bus_id, ch) + "/availability"},
       {"payload_available", "online"},
       {"payload_not_available", "offline"}},
  });
}

// The topic level of a settable code: "+" cannot stand in a topic name.
std::string code_level(int column) {
  // read_set undoes this through percent_decoded, so a command sent to ".../set/L%2B" arrives as
  // code "L+". The other codes stand in the topic unchanged.
  const std::string_view code = set_code(column);
  return code == "L+" ? "L%2B" : std::string(code);
}

}  // namespace

// Turns a raw figure into the published one: 235 at scale 0.1 gives 23.5. At scale 1 the integer
// goes out without any floating-point step. append_scaled_number does the same sums for the text
// form, so a change here belongs there too.
json scaled_number(int16_t raw, double scale) {
  if (scale == 1.0) return raw;
  // Six decimals are more than any controller counts; they keep 235 × 0.1
  // from showing as 23.500000000000004.
  const double v = std::round(raw * scale * 1e6) / 1e6;
  // A whole result becomes an integer, so 230 at scale 0.1 is written as 23 and not 23.0. The
  // bound keeps the cast within the range of long long.
  if (v == std::nearbyint(v) && std::fabs(v) < 1e15) return static_cast<long long>(v);
  return v;
}

double wall_seconds(const WallTime& t) { return wall_epoch_seconds(t); }

// Splits off the whole seconds with floor, so the milliseconds are not negative even before the
// epoch: -0.25 is second -1 and 750 ms. The text is local time followed by its zone offset.
std::string iso_time_ms(double epoch_seconds) {
  double whole = std::floor(epoch_seconds);
  int ms = static_cast<int>(std::lround((epoch_seconds - whole) * 1000));
  // Rounding can reach a full second: 12.9996 leaves 999.6 ms, which rounds to 1000. Without the
  // carry the text would show four digits of milliseconds on second 12 in place of 13.000.
  if (ms == 1000) {
    whole += 1;
    ms = 0;
  }
  long offset = 0;
  const std::tm tm = local_fields(static_cast<std::time_t>(whole), &offset);
  char zone[8];
  offset_text(zone, offset);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, zone);
  return text;
}

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF):
// what the JSON library writes unchanged.
bool well_formed_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more = 0;
    // Bounds of the first byte after the lead; some leads narrow them. E0 80 80 is overlong and
    // fails as 80 is below A0, ED A0 80 would be a surrogate and fails above 9F, and F4 90 lies
    // past U+10FFFF and fails above 8F.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if (c == 0xE0) more = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) more = 2;
    else if (c == 0xED) more = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) more = 2;
    else if (c == 0xF0) more = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) more = 3;
    else if (c == 0xF4) more = 3, hi = 0x8F;
    else return false;
    // A sequence cut off by the end of the text is refused before its missing bytes are read: a
    // lone C3 as the last byte has i + 1 equal to the size.
    if (i + static_cast<std::size_t>(more) >= s.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
    }
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

// A JSON string as the library writes it.
void append_string(std::string& out, std::string_view s) {
  // The library's dump throws by default on malformed UTF-8, so a caller must expect an exception
  // here, with the text before this string already in `out`.
  if (!well_formed_utf8(s)) {
    out += json(std::string(s)).dump();  // the library's own verdict on malformed text
    return;
  }
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_int(std::string& out, long long v) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of room
  // and its error code needs no test.
  char text[24];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  out.append(text, end);
}

void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// A number the way the library writes a double: the shortest digits that read
// back the same, in plain decimals within its range of them.
void append_double(std::string& out, double v) {
  const double a = std::fabs(v);
  // Whole numbers, very small or large ones and non-finite ones go to the library instead, which
  // writes 23.0 for a whole double, exponents outside its plain range, and null for NaN or
  // infinity.
  if (std::isfinite(v) && v != std::nearbyint(v) && a >= 1e-3 && a < 1e15) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    if (ec == std::errc()) {
      out.append(text, end);
      return;
    }
  }
  out += json(v).dump();
}

// `write` runs only for a known value, so a caller's lambda may dereference an optional that is
// empty when `known` is false.
template <class Write>
void append_or_null(std::string& out, bool known, Write write) {
  if (known) write();
  else out += "null";
}

}  // namespace

// The text twin of scaled_number, with the same rounding and the same turn to an integer: 235 at
// scale 0.1 appends 23.5, and 230 appends 23.
void append_scaled_number(std::string& out, int16_t raw, double scale) {
  if (scale == 1.0) return append_int(out, raw);
  const double v = std::round(raw * scale * 1e6) / 1e6;
  if (v == std::nearbyint(v) && std::fabs(v) < 1e15) return append_int(out, static_cast<long long>(v));
  append_double(out, v);
}

// The keys in the order the JSON library writes them: sorted.
void format_channel_state(std::string& out, const ChannelReport& r, const ReadingTimes& times,
                          std::string_view pending, StateParts parts) {
  // Two flags decide what is null: has_values covers x, y, the alarms and the sensor error,
  // has_params covers w and both limits.
  const bool v = r.has_values;
  const bool p = r.has_params;
  const std::optional<int16_t> x = r.measured_x();
  // The old content goes but the buffer can be reused from call to call. key() relies on this
  // start: a length of 1 means that just the opening brace is there, so the first key gets no
  // comma.
  out.clear();
  auto key = [&out](std::string_view k) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += k;
    out += "\":";
  };
  auto scaled = [&out, &r](bool known, int16_t raw) {
    append_or_null(out, known, [&] { append_scaled_number(out, raw, r.scale); });
  };
  auto raw = [&out](bool known, int16_t figure) { append_or_null(out, known, [&] { append_int(out, figure); }); };
  auto flag = [&out](bool known, bool f) { append_or_null(out, known, [&] { append_bool(out, f); }); };
  auto time = [&out](bool known, const std::optional<double>& t) {
    append_or_null(out, known && t, [&] {
      out += '"';
      out += iso_time_ms(*t);
      out += '"';
    });
  };
  out += '{';
  key("alarm_high"), flag(v, r.alarm_high);
  key("alarm_low"), flag(v, r.alarm_low);
  key("available"), append_bool(out, r.available);
  key("channel"), append_int(out, r.channel);
  key("l_minus"), scaled(p, r.l_minus);
  key("l_plus"), scaled(p, r.l_plus);
  key("mark"), append_string(out, mark_text(r.mark));
  key("name"), append_string(out, r.name);
  // A part switched off leaves its key out altogether, whereas an unknown value keeps its key and
  // shows null.
  if (parts.times) key("params_time"), time(p, times.params);
  // Spliced in as it is, without quoting or escaping, so `pending` must already be valid JSON
  // text, "null" included.
  key("pending"), out += pending;
  key("quality"), append_string(out, quality_name(r.quality));
  // The inner object writes its keys by hand, because key() would put a comma after the inner
  // brace. They are kept sorted like the outer ones.
  key("raw"), out += "{\"l_minus\":", raw(p, r.l_minus);
  out += ",\"l_plus\":", raw(p, r.l_plus);
  out += ",\"w\":", raw(p, r.w);
  if (parts.x) out += ",\"x\":", raw(v, r.x);
  out += ",\"y\":", raw(v, r.y);
  out += '}';
  key("sensor_error"), flag(v, r.sensor_error);
  if (parts.times) key("time"), time(v, times.values);
  key("unit"), append_string(out, r.unit);
  key("w"), scaled(p, r.w);
  // The scaled x needs a measured value, while the raw x above needs just has_values; the two can
  // differ, with x null beside a raw figure.
  if (parts.x) key("x"), scaled(x.has_value(), x.value_or(0));
  key("y"), raw(v, r.y);
  out += '}';
}

// The same document as format_channel_state with both parts on, here as a json value with
// `pending` as json. A key added to one has to be added to the other, there at its sorted place.
json channel_state(const ChannelReport& r, const ReadingTimes& times, const json& pending) {
  // A json null and not a bare nullptr, so that both arms of the conditionals below have the type
  // json.
  const json null = nullptr;
  const bool v = r.has_values;
  const bool p = r.has_params;
  const std::optional<int16_t> x = r.measured_x();
  return json{
      {"channel", r.channel},
      {"name", r.name},
      {"quality", quality_name(r.quality)},
      {"available", r.available},
      {"unit", r.unit},
      {"x", x ? scaled_number(*x, r.scale) : null},
      {"w", p ? scaled_number(r.w, r.scale) : null},
      {"y", v ? json(r.y) : null},
      {"l_minus", p ? scaled_number(r.l_minus, r.scale) : null},
      {"l_plus", p ? scaled_number(r.l_plus, r.scale) : null},
      {"alarm_low", v ? json(r.alarm_low) : null},
      {"alarm_high", v ? json(r.alarm_high) : null},
      {"sensor_error", v ? json(r.sensor_error) : null},
      {"mark", mark_text(r.mark)},
      {"pending", pending},
      {"time", v && times.values ? json(iso_time_ms(*times.values)) : null},
      {"params_time", p && times.params ? json(iso_time_ms(*times.params)) : null},
      {"raw",
       {{"x", v ? json(r.x) : null},
        {"w", p ? json(r.w) : null},
        {"y", v ? json(r.y) : null},
        {"l_minus", p ? json(r.l_minus) : null},
        {"l_plus", p ? json(r.l_plus) : null}}},
  };
}

json bus_stats_json(const State& st, const LinkTraffic& stats, const WallTime& now) {
  json channels = json::array();
  // Clamped at both ends because the channel number indexes the traffic table: a bus_first of 0
  // starts at 1, and a bus_last past kMaxChannels ends there.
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

// Each "+" matches one topic level, so the filter finds this bus's configs whatever their
// component and object, including those of entities that changed from "sensor" to "number".
std::string discovery_filter(std::string_view bus_id) { return "homeassistant/+/" + node_id(bus_id) + "/+/config"; }

// The line's state is its own topic, so availability follows the gateway's status alone: a lost
// line shows as disconnected, not as unavailable. The device identifier is the one the channels'
// via_device points to.
DiscoveryConfig discovery_gateway(std::string_view bus_id, std::string_view version) {
  const std::string base = topic_base(bus_id);
  json config{
      {"name", "line"},
      {"unique_id", node_id(bus_id) + "_link"},
      {"state_topic", base + "/link"},
      {"payload_on", "ok"},
      {"payload_off", "lost"},
      {"device_class", "connectivity"},
      {"availability_topic", base + "/status"},
      {"payload_available", "online"},
      {"payload_not_available", "offline"},
      {"device",
       {{"identifiers", json::array({node_id(bus_id)})},
        {"name", "tempbus " + std::string(bus_id)},
        {"model", "tempbus gateway"},
        {"sw_version", version}}},
  };
  return {discovery_topic("binary_sensor", bus_id, "link"), config};
}

std::vector<DiscoveryConfig> discovery_channel(const State& st, const ChannelReport& r, std::string_view bus_id,
                                               bool writes) {
  const int ch = r.channel;
  const std::string state_topic = channel_topic(bus_id, ch) + "/state";
  // The same device goes into each entity of the channel, which groups them under one device in
  // Home Assistant. An unnamed channel 3 appears as "channel 3".
  const json device{{"identifiers", json::array({node_id(bus_id) + "_" + std::to_string(ch)})},
                    {"name", r.name.empty() ? "channel " + std::to_string(ch) : r.name},
                    {"model", "temperature controller channel " + std::to_string(ch)},
                    {"via_device", node_id(bus_id)}};
  std::vector<DiscoveryConfig> out;
  for (const Entity& e : kEntities) {
    const std::string_view component = component_of(e, writes);
    const std::string key(e.what);
    json c{
        {"name", e.label},
        {"unique_id", node_id(bus_id) + "_" + object_of(ch, e)},
        {"state_topic", state_topic},
        {"availability", availability_list(bus_id, ch)},
        {"availability_mode", "all"},
        {"device", device},
    };
    if (component == "binary_sensor") {
      // "None" is what the state shows before the first process values.
      c["value_template"] = "{{ 'None' if value_json." + key + " is none else ('ON' if value_json." + key +
                            " else 'OFF') }}";
      c["payload_on"] = "ON";
      c["payload_off"] = "OFF";
      c["device_class"] = "problem";
    } else {
      c["value_template"] = "{{ value_json." + key + " }}";
      // y is published unscaled and as a percentage; what is left in this branch, x, w and the
      // limits, carries the channel's own unit.
      if (e.what == "y") {
        c["unit_of_measurement"] = "%";
        c["state_class"] = "measurement";
      } else {
        c["device_class"] = "temperature";
        c["unit_of_measurement"] = r.unit;
        if (e.what == "x") c["state_class"] = "measurement";
      }
    }
    if (component == "number") {
      // Limits and step are given in published figures, as the command will be: at scale 0.1 a raw
      // limit of 4000 becomes 400.
      const PageRow* line = number_line_of(st, e.column);
      c["command_topic"] = channel_topic(bus_id, ch) + "/set/" + code_level(e.column);
      c["min"] = scaled_number(line ? line->min_value : 0, r.scale);
      c["max"] = scaled_number(line ? line->max_value : 0, r.scale);
      // One raw count is the finest change a controller can take: at scale 0.1 the step is 0.1.
      c["step"] = scaled_number(1, r.scale);
      c["mode"] = "box";
    }
    out.push_back({discovery_topic(component, bus_id, object_of(ch, e)), c});
  }
  return out;
}

// Packs what the channel's configs depend on, beside the bus id and channel number, into one
// string, so that comparing two strings tells whether the configs would differ. The zero bytes
// keep a name "ab" with unit "c" apart from "a" with "bc". The scale and limits go in as raw
// memory, so the key is for comparing within the program and not for display.
std::string discovery_inputs(const State& st, const ChannelReport& r, bool writes) {
  std::string key = r.name;
  key += '\0';
  key += r.unit;
  key += '\0';
  key.append(reinterpret_cast<const char*>(&r.scale), sizeof r.scale);
  key += writes ? 'w' : 'r';
  for (const Entity& e : kEntities) {
    if (e.column == 0) continue;
    const PageRow* line = number_line_of(st, e.column);
    const int16_t limits[2] = {line ? line->min_value : int16_t{0}, line ? line->max_value : int16_t{0}};
    key.append(reinterpret_cast<const char*>(limits), sizeof limits);
  }
  return key;
}

// Gives the topics discovery_channel uses for the same `writes`, in the same order, without
// needing a report. The opposite flag gives the topics of the other mode.
std::vector<std::string> discovery_topics(std::string_view bus_id, int ch, bool writes) {
  std::vector<std::string> out;
  for (const Entity& e : kEntities) out.push_back(discovery_topic(component_of(e, writes), bus_id, object_of(ch, e)));
  return out;
}

// Fills the decision step by step, so a refusal still carries what was read before it. The payload
// comes first: its id is then known when the channel or code is refused. A missing number is
// reported last, after a bad channel or code. Bus range and limits are not judged here.
SetDecision read_set(const State& st, std::string_view channel_level, std::string_view code_level_text,
                     std::string_view payload) {
  SetDecision d;
  d.channel_text = std::string(channel_level);
  d.code = percent_decoded(code_level_text);
  auto refuse = [&d](std::string reason) {
    d.reason = std::move(reason);
    return d;
  };
  const std::string_view body = trim(payload);
  if (!body.empty() && body.front() == '{') {
    // Parsing without exceptions: malformed text comes back as a discarded value, which the next
    // line refuses.
    const json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return refuse("the payload is neither a number nor a JSON object");
    if (j.contains("id")) {
      if (!j["id"].is_string() || j["id"].get<std::string>().size() > kMaxSetId)
        return refuse("the id must be text of at most " + std::to_string(kMaxSetId) + " bytes");
      d.id = j["id"].get<std::string>();
    }
    if (j.contains("value") && j["value"].is_number()) d.number = j["value"].get<double>();
    if (d.number && !std::isfinite(*d.number)) d.number.reset();
  } else {
    d.number = payload_number(payload);
  }

  int ch = 0;
  auto [end, ec] = std::from_chars(channel_level.data(), channel_level.data() + channel_level.size(), ch);
  // The level must be an integer to its last character, so "3x" is refused. "0" or "-1" passes
  // here and is left to the submit step.
  if (channel_level.empty() || ec != std::errc() || end != channel_level.data() + channel_level.size())
    return refuse(unknown_channel(st, channel_level));
  d.channel = ch;

  d.column = set_column(d.code);
  if (d.column == 0) return refuse("unknown code " + d.code + " (a set takes W, L- or L+)");

  if (!d.number) return refuse("the payload is not a number");
  d.accepted = true;
  return d;
}

SetDecision take_set(Core& core, std::string_view channel_level, std::string_view code_level,
                     std::string_view payload) {
  SetDecision d = read_set(core.st, channel_level, code_level, payload);
  // Copied before the call below moves `d` away. A message without an id is submitted under an
  // empty name.
  std::string who = d.id.value_or("");
  return submit_read_set(core, std::move(d), SetOrigin::mqtt, std::move(who));
}

// An accepted decision must hold a number, as read_set ensures, since it is dereferenced without a
// test. `accepted` changes meaning on the way: at entry it says that the message could be read, at
// return that the core took the set.
SetDecision submit_read_set(Core& core, SetDecision d, SetOrigin origin, std::string who) {
  SetRequest request{origin, std::move(who), d.channel, d.column, 0};
  if (!d.accepted) {
    d.refusal = SetRefusal::malformed;
    // An unreadable message is still reported to the core, with the channel and column as far as
    // they were read and a value of 0.
    core.sets.reject(request, SetRefusal::malformed, d.reason);
    return d;
  }
  // The service refuses a channel off the bus; its scale is looked up only for one that can be.
  const bool listed = d.channel >= 1 && d.channel <= kMaxChannels;
  const double scale = listed ? core.settings.at(static_cast<std::size_t>(d.channel)).scale : 1.0;
  // Published figure back to raw: 23.5 at scale 0.1 becomes about 235. A scale of zero or less
  // counts as 1, which avoids a division by zero or a flipped sign.
  const double by = scale > 0 ? scale : 1.0;
  request.value = *d.number / by;
  const SetTicket t = core.sets.submit(request);
  d.ticket = t.id;
  d.accepted = !t.refused();
  d.refusal = t.refusal;
  switch (t.refusal) {
    case SetRefusal::none:
      d.value = t.value;
      d.before = t.before;
      break;
    // A channel kept off the network is not named as one: it is as unknown as one off the bus.
    case SetRefusal::unknown_channel:
    case SetRefusal::not_published: d.reason = unknown_channel(core.st, d.channel_text); break;
    case SetRefusal::out_of_limits: {
      // The limits in the figures the channel is published in, as a set gives them.
      const PageRow* line = number_line_of(core.st, d.column);
      d.reason = d.code + " must lie within " + scaled_number(line->min_value, by).dump() + " and " +
                 scaled_number(line->max_value, by).dump();
      break;
    }
    default: d.reason = t.reason; break;
  }
  return d;
}

// A whole value is written as an integer, 21 and not 21.0, as in the state document. An absent
// value shows as null, but an absent id leaves its key out.
json set_result(std::string_view code, const std::optional<double>& value, std::string_view result,
                std::string_view reason, const std::optional<std::string>& id) {
  json v = nullptr;
  if (value) {
    if (*value == std::nearbyint(*value) && std::fabs(*value) < 1e15) v = static_cast<long long>(*value);
    else v = *value;
  }
  json out{{"code", code}, {"value", v}, {"result", result}, {"reason", reason}};
  if (id) out["id"] = *id;
  return out;
}

}  // namespace tempbus
