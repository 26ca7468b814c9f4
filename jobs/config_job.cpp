/*
 * Fills a parsed command line from the configuration file and prints the settings that result.
 * Options typed on the command line win over the file, and the file wins over the built-in
 * defaults. use_config_file loads, merges and then checks, so merge_config must run before
 * effective_settings or give_startup_answers can show or pass on values from the file. Status 2
 * stands for a file with problems.
 */
#include "jobs/config_job.h"

#include <ostream>
#include <sstream>

#include <toml++/toml.h>

#include "gateway/face_registry.h"
#include "gateway/gateway.h"
#include "jobs/jobs.h"

namespace tempbus {

// Options named in l.given stay untouched. Most others are set to the file's value or the default,
// not to what l held before, so a key absent from c does not leave an older merged value behind.
void merge_config(CommandLine& l, const Config& c) {
  const CommandLine d;  // the defaults
  const auto from_file = [&l](const char* option) { return !l.given.contains(option); };
  if (from_file("--com1")) l.com1 = c.line.device.value_or(d.com1);
  if (from_file("--com2")) l.com2 = c.line.device2.value_or(d.com2);
  if (from_file("--echo")) l.echo = c.line.echo.value_or(d.echo);
  if (from_file("--rs485")) l.rs485 = c.line.rs485.value_or(d.rs485);
  // The file states cts positively and the option negatively: cts = false gives no_cts = true.
  if (from_file("--no-cts")) l.no_cts = c.line.cts ? !*c.line.cts : d.no_cts;
  if (from_file("--channels")) l.channels = c.bus.channels.value_or(d.channels);
  // Without --lang and without a language in the file the locale's stands.
  if (from_file("--lang") && c.console.language) l.language = *c.console.language;

  // A typed --lang or --channels counts as an answer too, so the dialogue does not ask for it
  // again. Without --channels the answer comes from last_channel in the console section, not from
  // the bus section's channels.
  l.answers = StartupGiven{};
  l.answers.language = from_file("--lang") ? c.console.language : std::optional<Language>(l.language);
  l.answers.port = c.console.port;
  l.answers.channels = from_file("--channels") ? c.console.last_channel : std::optional<int>(l.channels);

  if (from_file("--pace")) l.pace.pace = c.poll.pace.value_or(d.pace.pace);
  if (from_file("--reply-timeout")) l.pace.reply_timeout = c.poll.reply_timeout.value_or(d.pace.reply_timeout);
  if (from_file("--gap")) l.pace.gap = c.poll.gap_ms ? gap_seconds(*c.poll.gap_ms) : d.pace.gap;
  if (from_file("--param-every")) l.pace.param_every = c.poll.param_every.value_or(d.pace.param_every);

  // Each face fills its own settings from its section.
  for (const FaceDescriptor* face : face_registry()) {
    const auto section = c.faces.find(face->name);
    // A face without a section is still called, with nullptr, so that it can settle its values
    // without the file.
    if (face->merge) face->merge(l.faces, section == c.faces.end() ? nullptr : &section->second, l.given);
  }
  // The history: the file of --history, else the section's; its limits from
  // the section, else the defaults.
  const Config::History& h = c.history;
  if (from_file("--history")) {
    l.history.reset();
    if (h.file) l.history = HistoryOptions{*h.file};
  }
  // The limits apply even when the file name came from --history. Limits without any file name
  // switch no history on.
  if (l.history) {
    const HistoryOptions defaults;
    l.history->retention_days = h.retention_days.value_or(defaults.retention_days);
    l.history->max_mb = h.max_mb.value_or(defaults.max_mb);
    l.history->deadband = h.deadband.value_or(defaults.deadband);
  }
  l.config = c;
}

// An empty result means carry on; a number is the exit status to end with.
std::optional<int> use_config_file(CommandLine& line, std::ostream& err) {
  if (line.config_file.empty()) return std::nullopt;
  const ConfigRead read = load_config(line.config_file);
  if (!read.ok()) {
    err << problems_text(read);
    return 2;
  }
  merge_config(line, read.config);
  // The config job skips the rules between options.
  if (line.job == Job::config) return std::nullopt;
  try {
    // The check has to follow the merge, because the file can supply what a rule asks for.
    check_command_line(line);
  } catch (const UsageError& e) {
    return report_usage_error(e, err);
  }
  return std::nullopt;
}

namespace {

std::string section(std::string_view header, const toml::table& t) { return shown_section(header, t); }

}  // namespace

std::string effective_settings(const CommandLine& l) {
  std::string s;
  if (!l.config_file.empty()) s += "# " + l.config_file + ", with the command line over it\n";
  else s += "# the command line and the defaults\n";
  if (l.demo) s += "# --demo: the simulated bus instead of the devices\n";
  // toml::table sorts its keys by name, whatever the order written here.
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
  for (const FaceDescriptor* face : face_registry()) {
    const std::string shown = face->show ? face->show(l.faces, default_bus_id(l.com1, l.demo)) : std::string();
    if (!shown.empty()) s += "\n" + shown;
  }
  if (l.history) {
    const HistoryOptions& h = *l.history;
    // deadband is appended as text after the table and still belongs to [history], since a TOML
    // key falls under the last header before it. The same holds for reply_timeout and scale.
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
  // at(0) throws if no operand was stored. "check" prints nothing when the file is good; any other
  // word prints the settings.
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
