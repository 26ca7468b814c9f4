#include "metrics/exposition.h"

#include <cstdio>
#include <functional>

namespace tempbus {

namespace {

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

class Writer {
 public:
  explicit Writer(const std::string& bus) : bus_("bus=\"" + label_value(bus) + "\"") {}

  void family(std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP " + std::string(name) + " " + std::string(help) + "\n";
    out += "# TYPE " + std::string(name) + " " + std::string(type) + "\n";
  }
  // A sample with the bus label and `labels` (already written, may be empty).
  void sample(std::string_view name, const std::string& labels, double v) {
    out += std::string(name) + "{" + bus_ + (labels.empty() ? "" : "," + labels) + "} " + number(v) + "\n";
  }
  std::string out;

 private:
  std::string bus_;
};

std::string channel_labels(const ChannelReport& r) {
  return "channel=\"" + std::to_string(r.channel) + "\",name=\"" + label_value(r.name) + "\"";
}

}  // namespace

std::string label_value(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c == '\\') s += "\\\\";
    else if (c == '"') s += "\\\"";
    else if (c == '\n') s += "\\n";
    else s += c;
  }
  return s;
}

std::string render_metrics(const MetricsSnapshot& s) {
  Writer w(s.bus);
  // One family per channel value; each channel adds its sample when it has one.
  const auto per_channel = [&](std::string_view name, std::string_view help,
                               const std::function<void(const ChannelReport&, const std::string&)>& each) {
    w.family(name, "gauge", help);
    for (const ChannelReport& r : s.channels) each(r, channel_labels(r));
  };
  per_channel("tempbus_process_value", "Process value X of the channel, scaled as published.",
              [&](const ChannelReport& r, const std::string& l) {
                if (const auto x = r.measured_x())
                  w.sample("tempbus_process_value", l + ",unit=\"" + label_value(r.unit) + "\"", r.scaled(*x));
              });
  per_channel("tempbus_setpoint", "Set-point W of the channel, scaled as published.",
              [&](const ChannelReport& r, const std::string& l) {
                if (r.has_params) w.sample("tempbus_setpoint", l, r.scaled(r.w));
              });
  per_channel("tempbus_output", "Output Y of the channel.", [&](const ChannelReport& r, const std::string& l) {
    if (r.has_values) w.sample("tempbus_output", l, r.y);
  });
  per_channel("tempbus_alarm", "Alarm of the channel (kind low or high): 1 while raised.",
              [&](const ChannelReport& r, const std::string& l) {
                if (!r.has_values) return;
                w.sample("tempbus_alarm", l + ",kind=\"low\"", r.alarm_low ? 1 : 0);
                w.sample("tempbus_alarm", l + ",kind=\"high\"", r.alarm_high ? 1 : 0);
              });
  per_channel("tempbus_sensor_error", "1 while the controller reports its sensor failed.",
              [&](const ChannelReport& r, const std::string& l) {
                if (r.has_values) w.sample("tempbus_sensor_error", l, r.sensor_error ? 1 : 0);
              });
  per_channel("tempbus_channel_available", "1 while the line is up and the channel answered lately.",
              [&](const ChannelReport& r, const std::string& l) {
                w.sample("tempbus_channel_available", l, r.available ? 1 : 0);
              });
  per_channel("tempbus_value_age_seconds", "Seconds since the channel's process values were last accepted.",
              [&](const ChannelReport& r, const std::string& l) {
                if (r.values_age) w.sample("tempbus_value_age_seconds", l, *r.values_age);
              });

  ChannelTraffic total;
  for (const ChannelTraffic& t : s.traffic.channel) {
    total.accepted += t.accepted;
    for (std::size_t i = 0; i < kRejections; ++i) total.rejected[i] += t.rejected[i];
    total.silent += t.silent;
  }
  w.family("tempbus_frames_total", "counter", "Replies on the bus by what validation made of them.");
  w.sample("tempbus_frames_total", "verdict=\"accepted\"", total.accepted);
  w.sample("tempbus_frames_total", "verdict=\"bad_frame\"", total.rejected[static_cast<std::size_t>(Rejection::bad_frame)]);
  w.sample("tempbus_frames_total", "verdict=\"checksum\"", total.rejected[static_cast<std::size_t>(Rejection::checksum)]);
  w.sample("tempbus_frames_total", "verdict=\"not_requested\"",
           total.rejected[static_cast<std::size_t>(Rejection::not_requested)]);
  w.sample("tempbus_frames_total", "verdict=\"silent\"", total.silent);

  w.family("tempbus_writes_total", "counter", "Writes of parameters by how they ended.");
  w.sample("tempbus_writes_total", "result=\"verified\"", static_cast<double>(s.writes.verified));
  w.sample("tempbus_writes_total", "result=\"not_verified\"", static_cast<double>(s.writes.not_verified));
  w.sample("tempbus_writes_total", "result=\"refused\"", static_cast<double>(s.writes.refused));

  w.family("tempbus_line_up", "gauge", "1 while the line carries the bus.");
  w.sample("tempbus_line_up", "", s.line == LinkStatus::ok ? 1 : 0);
  if (s.broker_connected) {
    w.family("tempbus_broker_connected", "gauge", "1 while the bridge is connected to its MQTT broker.");
    w.sample("tempbus_broker_connected", "", *s.broker_connected ? 1 : 0);
  }
  if (s.modbus_clients) {
    w.family("tempbus_modbus_clients", "gauge", "Modbus-TCP clients connected.");
    w.sample("tempbus_modbus_clients", "", static_cast<double>(*s.modbus_clients));
  }
  w.family("tempbus_build_info", "gauge", "The version of the gateway; always 1.");
  w.sample("tempbus_build_info", "version=\"" + label_value(s.version) + "\"", 1);
  return w.out;
}

}  // namespace tempbus
