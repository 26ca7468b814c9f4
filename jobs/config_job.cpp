#include "jobs/config_job.h"

#include <charconv>
#include <ostream>
#include <sstream>

#include <toml++/toml.h>

#include "gateway/gateway.h"
#include "jobs/jobs.h"

namespace tempbus {

void merge_config(CommandLine& l, const Config& c) {
  const CommandLine d;  // the defaults
  const auto from_file = [&l](const char* option) { return !l.given.contains(option); };
  if (from_file("--com1")) l.com1 = c.line.device.value_or(d.com1);
  if (from_file("--com2")) l.com2 = c.line.device2.value_or(d.com2);
  if (from_file("--echo")) l.echo = c.line.echo.value_or(d.echo);
  if (from_file("--rs485")) l.rs485 = c.line.rs485.value_or(d.rs485);
  if (from_file("--no-cts")) l.no_cts = c.line.cts ? !*c.line.cts : d.no_cts;
  if (from_file("--channels")) l.channels = c.bus.channels.value_or(d.channels);
  // Without --lang and without a language in the file the locale's stands.
  if (from_file("--lang") && c.console.language) l.language = *c.console.language;

  l.answers = StartupGiven{};
  l.answers.language = from_file("--lang") ? c.console.language : std::optional<Language>(l.language);
  l.answers.port = c.console.port;
  l.answers.channels = from_file("--channels") ? c.console.last_channel : std::optional<int>(l.channels);

  if (from_file("--pace")) l.pace.pace = c.poll.pace.value_or(d.pace.pace);
  if (from_file("--reply-timeout")) l.pace.reply_timeout = c.poll.reply_timeout.value_or(d.pace.reply_timeout);
  if (from_file("--gap")) l.pace.gap = c.poll.gap_ms ? gap_seconds(*c.poll.gap_ms) : d.pace.gap;
  if (from_file("--param-every")) l.pace.param_every = c.poll.param_every.value_or(d.pace.param_every);

  MqttOptions& m = l.mqtt;
  if (from_file("--mqtt")) m.url = c.mqtt.url.value_or(d.mqtt.url);
  if (from_file("--mqtt-ca")) m.ca_file = c.mqtt.ca.value_or(d.mqtt.ca_file);
  if (from_file("--mqtt-auth")) m.auth_file = c.mqtt.auth.value_or(d.mqtt.auth_file);
  if (from_file("--mqtt-id")) m.bus_id = c.mqtt.id.value_or(d.mqtt.bus_id);
  if (from_file("--mqtt-discovery")) m.discovery = c.mqtt.discovery.value_or(d.mqtt.discovery);
  if (from_file("--mqtt-write")) m.write = c.mqtt.write.value_or(d.mqtt.write);
  // A credentials file on the command line replaces the file's user too.
  const bool auth_given = !from_file("--mqtt-auth");
  m.user = auth_given ? std::string() : c.mqtt.user.value_or("");
  m.password = auth_given ? std::string() : c.mqtt.password.value_or("");
  m.qos = c.mqtt.qos.value_or(d.mqtt.qos);
  m.deadband = c.mqtt.deadband;

  // A face runs when the command line or the file asks for it; each of its
  // settings comes from the command line, else from the file, else the
  // default. Without either only a lone --modbus-... is kept, for the check
  // that names it.
  if (c.modbus || !from_file("--modbus")) {
    const ModbusOptions file = c.modbus.value_or(ModbusOptions{});
    ModbusOptions o = l.modbus.value_or(ModbusOptions{});
    if (from_file("--modbus")) o.listen = file.listen;
    if (from_file("--modbus-unit")) o.unit = file.unit;
    if (from_file("--modbus-write")) {
      o.write = file.write;
      o.write_from_file = c.modbus.has_value();
    }
    o.float_order = file.float_order;
    l.modbus = o;
  } else if (from_file("--modbus-unit") && from_file("--modbus-write")) {
    l.modbus.reset();
  }
  if (c.metrics || !from_file("--metrics")) {
    MetricsOptions o = l.metrics.value_or(MetricsOptions{});
    if (from_file("--metrics")) o.listen = c.metrics->listen;
    l.metrics = o;
  } else {
    l.metrics.reset();
  }
  // The history: the file of --history, else the section's; its limits from
  // the section, else the defaults.
  const Config::History& h = c.history;
  if (from_file("--history")) {
    l.history.reset();
    if (h.file) l.history = HistoryOptions{*h.file};
  }
  if (l.history) {
    const HistoryOptions defaults;
    l.history->retention_days = h.retention_days.value_or(defaults.retention_days);
    l.history->max_mb = h.max_mb.value_or(defaults.max_mb);
    l.history->deadband = h.deadband.value_or(defaults.deadband);
  }
  l.config = c;
}

std::optional<int> use_config_file(CommandLine& line, std::ostream& err) {
  if (line.config_file.empty()) return std::nullopt;
  const ConfigRead read = load_config(line.config_file);
  if (!read.ok()) {
    err << problems_text(read);
    return 2;
  }
  merge_config(line, read.config);
  if (line.job == Job::config) return std::nullopt;
  try {
    check_command_line(line);
  } catch (const UsageError& e) {
    return report_usage_error(e, err);
  }
  return std::nullopt;
}

namespace {

std::string section(std::string_view header, const toml::table& t) {
  std::ostringstream s;
  s << header << '\n' << t << '\n';
  return s.str();
}

// The shortest text that reads back as the same number (0.1, not
// 0.10000000000000001), always with a point or an exponent so that it reads
// back as a float.
std::string float_text(double v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  std::string s(text, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string effective_settings(const CommandLine& l) {
  std::string s;
  if (!l.config_file.empty()) s += "# " + l.config_file + ", with the command line over it\n";
  else s += "# the command line and the defaults\n";
  if (l.demo) s += "# --demo: the simulated bus instead of the devices\n";
  s += section("[line]", toml::table{{"device", l.com1},
                                     {"device2", l.com2},
                                     {"echo", l.echo},
                                     {"rs485", l.rs485},
                                     {"cts", !l.no_cts}});
  s += "\n" + section("[bus]", toml::table{{"channels", l.channels}});
  toml::table console;
  if (l.answers.language) console.insert("language", *l.answers.language == Language::de ? "de" : "en");
  if (l.answers.port) console.insert("port", *l.answers.port);
  if (l.answers.channels) console.insert("last_channel", *l.answers.channels);
  s += "\n" + section("[console]", console);
  // The keys come out in order of their names, reply_timeout last.
  s += "\n" + section("[poll]", toml::table{{"pace", pace_name(l.pace.pace)},
                                             {"gap_ms", gap_ms(l.pace.gap)},
                                             {"param_every", l.pace.param_every}}) +
       "reply_timeout = " + float_text(l.pace.reply_timeout) + "\n";
  if (!l.mqtt.url.empty()) {
    const MqttOptions& m = l.mqtt;
    toml::table mqtt{{"url", m.url}, {"id", m.bus_id.empty() ? default_bus_id(l.com1, l.demo) : m.bus_id}};
    if (!m.ca_file.empty()) mqtt.insert("ca", m.ca_file);
    if (!m.auth_file.empty()) mqtt.insert("auth", m.auth_file);
    if (!m.user.empty()) mqtt.insert("user", m.user);
    if (!m.password.empty()) mqtt.insert("password", "***");
    mqtt.insert("discovery", m.discovery);
    mqtt.insert("write", m.write);
    mqtt.insert("qos", m.qos);
    if (m.deadband) mqtt.insert("deadband", *m.deadband);
    s += "\n" + section("[mqtt]", mqtt);
  }
  if (l.modbus) {
    const ModbusOptions& m = *l.modbus;
    s += "\n" + section("[modbus]", toml::table{{"listen", m.listen.text()}, {"unit", m.unit}, {"write", m.write}}) +
         "float_order = '" + std::string(float_order_name(m.float_order)) + "'\n";
  }
  if (l.metrics) s += "\n" + section("[metrics]", toml::table{{"listen", l.metrics->listen.text()}});
  if (l.history) {
    const HistoryOptions& h = *l.history;
    s += "\n" + section("[history]", toml::table{{"file", h.file}, {"retention_days", h.retention_days},
                                                 {"max_mb", h.max_mb}}) +
         "deadband = " + float_text(h.deadband) + "\n";
  }
  if (l.config) {
    for (const ChannelConfig& c : l.config->channels) {
      toml::table ch{{"number", c.number}};
      if (c.name) ch.insert("name", *c.name);
      if (!c.settings.unit.empty()) ch.insert("unit", c.settings.unit);
      ch.insert("publish", c.settings.publish);
      s += "\n" + section("[[channel]]", ch) + "scale = " + float_text(c.settings.scale) + "\n";
    }
  }
  return s;
}

void give_startup_answers(const CommandLine& line, Program& p) {
  p.given.language = line.answers.language;
  if (line.answers.port) p.given.port = static_cast<int16_t>(*line.answers.port);
  p.given.channels = line.answers.channels;
  p.configure = channel_configuration(line);
}

int config_job(const CommandLine& line, std::ostream& out, std::ostream& err) {
  if (line.files.at(0) == "check") {
    const ConfigRead read = load_config(line.config_file);
    if (!read.ok()) {
      err << problems_text(read);
      return 2;
    }
    return 0;
  }
  out << effective_settings(line);
  return 0;
}

}  // namespace tempbus
