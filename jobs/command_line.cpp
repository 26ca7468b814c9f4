#include "jobs/command_line.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "bridge/mqtt_options.h"
#include "history/history_read.h"
#include "platform/device_address.h"
#include "platform/errors.h"
#include "platform/listen_address.h"

namespace tempbus {

namespace {

// Which jobs take an option: one bit per job.
constexpr unsigned bit_of(Job j) { return 1u << static_cast<unsigned>(j); }
constexpr unsigned kConsole = bit_of(Job::console);
constexpr unsigned kScan = bit_of(Job::scan);
constexpr unsigned kLoad = bit_of(Job::load);
constexpr unsigned kLog = bit_of(Job::log);
constexpr unsigned kShow = bit_of(Job::show);
constexpr unsigned kDiff = bit_of(Job::diff);
constexpr unsigned kServe = bit_of(Job::serve);
constexpr unsigned kHistoryJob = bit_of(Job::history);
constexpr unsigned kJournalJob = bit_of(Job::journal);
constexpr unsigned kBus = kConsole | kScan | kLoad | kLog | kServe;  // everything that opens the line
constexpr unsigned kEveryJob = kBus | kShow | kDiff | kHistoryJob | kJournalJob;
constexpr unsigned kConfigJob = bit_of(Job::config);

struct JobSpec {
  Job job;
  std::string_view name;
  std::string_view operands;  // "FILE", "A B" or nothing
  std::size_t operand_count;
  std::string_view summary;
  std::string_view details = {};  // what the job prints and writes, in lines of up to 80 columns
};

constexpr std::string_view kScanDetails =
    "Scans channels 1..N three times, as F7 does, and writes the 32 records of the\n"
    "file at once at the end (\".par\" added unless given). Progress goes to stderr;\n"
    "channels that did not answer are named there and give status 1.\n";
constexpr std::string_view kLoadDetails =
    "Without --transmit it scans the bus and prints one line per difference,\n"
    "'channel C CODE: BUS -> FILE', and writes nothing. With --transmit it writes\n"
    "channels 1..N, waits until each is read back, and prints 'channel C: verified'\n"
    "or 'not verified' and why. Records without a parameter set are skipped.\n";
constexpr std::string_view kLogDetails =
    "The header once, then one row per channel with a parameter set every S\n"
    "seconds, each flushed; an existing file is appended to; without -o, or with\n"
    "-o -, the rows go to standard output. The columns:\n"
    "  time,channel,name,x,w,y,alarm_low,alarm_high,sensor_error,mark,quality,age_s\n"
    "time is ISO 8601 local time; x, w and y are the controller's figures;\n"
    "alarm_low, alarm_high and sensor_error are 1 or 0; mark is D (read), A (to be\n"
    "written), ? (to be read back) or empty; quality is good, stale, sensor_error,\n"
    "no_data or line_lost; age_s is the age of the process values in seconds.\n"
    "SIGINT or SIGTERM end it with whole rows.\n";

constexpr std::string_view kServeDetails =
    "Polls channels 1..N of the line given as --com1 (whole modules of four) and\n"
    "serves them over MQTT (--mqtt), Modbus-TCP (--modbus) or metrics (--metrics).\n"
    "With --mqtt it publishes every channel's values under tempbus/BUS/ on the\n"
    "broker, with a retained online/offline state; with --mqtt-write it takes\n"
    "set-points from the broker and answers each on its result topic. It stays in the foreground, logs\n"
    "one line per event to stderr, reconnects the line and the broker when they\n"
    "fail, and ends cleanly on SIGINT or SIGTERM.\n";

constexpr std::string_view kHistoryDetails =
    "Columns: time,channel,name,x,w,y,alarm_low,alarm_high,sensor_error,mark,\n"
    "quality,age_s, as log writes them, the header first; rows in the order of\n"
    "channel and time; with --json one object a line with the same names. A store\n"
    "that a running gateway writes is read as it stands. T is ISO 8601:\n"
    "2026-12-21, 2026-12-21T10:00[:05], local time unless Z or +01:00 follows.\n";
constexpr std::string_view kJournalDetails =
    "One JSON object a line with time, kind (write or alarm) and channel. A write\n"
    "adds origin (console, file, mqtt, modbus), who, code, before, value and its\n"
    "latest outcome: pending, verified, not_verified, refused (with reason),\n"
    "superseded, or abandoned (the gateway stopped before the outcome was known).\n"
    "An alarm adds alarm (low, high, sensor_error, silent, line; the line is\n"
    "channel 0) and state (raised or cleared). T as for history.\n";

constexpr JobSpec kJobs[] = {
    {Job::scan, "scan", "", 0, "read every channel's parameter set off the bus into a file", kScanDetails},
    {Job::load, "load", "FILE", 1, "compare a parameter file with the bus, or write it to the bus", kLoadDetails},
    {Job::log, "log", "", 0, "write the process values of every channel as CSV rows", kLogDetails},
    {Job::show, "show", "FILE", 1, "print a parameter file as a table or as JSON"},
    {Job::diff, "diff", "A B", 2, "name the channels and codes in which two parameter files differ"},
    {Job::serve, "serve", "", 0, "bridge the bus to MQTT, Modbus-TCP or metrics, without a terminal",
     kServeDetails},
    {Job::help, "help", "[JOB]", 0, "show the help of tempbus or of one job"},
    {Job::config, "config", "check|show FILE", 1, "check or show a configuration file",
     "'check FILE' names each mistake of FILE with its line and column and exits 2, or\n"
     "exits 0. 'show [FILE]' prints the settings that a job would run with, FILE's\n"
     "with the options of the command line over them (any option of the console,\n"
     "the bus jobs and serve), the password replaced by ***.\n"},
    {Job::history, "history", "FILE", 1, "print the readings kept in a history store as CSV rows or JSON",
     kHistoryDetails},
    {Job::journal, "journal", "FILE", 1, "print the sets and alarms kept in a history store, one JSON object a line",
     kJournalDetails},
};

struct OptionSpec {
  std::string_view name;
  std::string_view short_name;  // "-o", or empty
  std::string_view value;       // the value's name; empty for a switch
  unsigned jobs;
  std::string_view help;
};

constexpr OptionSpec kOptions[] = {
    {"--com1", "", "DEVICE", kBus, "the line chosen as COM1 (default /dev/ttyS0)"},
    {"--com2", "", "DEVICE", kBus, "the line chosen as COM2 (default /dev/ttyS1)"},
    {"--rs485", "", "", kBus, "the kernel's RS-485 mode keys the transmitter"},
    {"--no-cts", "", "", kBus, "send without waiting for clear-to-send"},
    {"--echo", "", "", kBus, "drop the echo of each frame sent (2-wire RS-485 adapters)"},
    {"--demo", "", "", kBus, "a simulated bus of 32 channels for COM1 and COM2"},
    {"--channels", "", "N", kBus, "ask channels 1..N, N from 1 to 32 (default 32)"},
    {"--lang", "", "de|en", kEveryJob, "language of names and messages (default: the locale)"},
    {"--trace", "", "FILE", kBus, "write every frame sent and received to FILE"},
    {"--output", "-o", "FILE", kScan | kLog, "the parameter file of scan (default data.par), the CSV file of log (default or -: stdout)"},
    {"--transmit", "", "", kLoad, "write the file to the controllers and verify it"},
    {"--wait", "", "S", kLoad, "give up verifying after S seconds (default 60)"},
    {"--interval", "", "S", kLog, "one round of rows every S seconds (default 10)"},
    {"--count", "", "N", kLog, "end after N rounds (default: until stopped)"},
    {"--json", "", "", kShow | kHistoryJob | kJournalJob, "print JSON: show instead of the table, history instead of CSV (journal prints JSON always)"},
    {"--history", "", "FILE", kConsole | kServe, "keep every reading, set and alarm in the history store FILE (SQLite)"},
    {"--channel", "", "N", kHistoryJob | kJournalJob, "only channel N, 1 to 32"},
    {"--since", "", "T", kHistoryJob | kJournalJob, "only rows from T on"},
    {"--until", "", "T", kHistoryJob | kJournalJob, "only rows before T"},
    {"--kind", "", "write|alarm", kJournalJob, "only the sets, or only the alarms"},
    {"--mqtt", "", "URL", kConsole | kServe, "the broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
    {"--mqtt-ca", "", "FILE", kConsole | kServe, "the certificate authority for mqtts://"},
    {"--mqtt-auth", "", "FILE", kConsole | kServe, "a file holding user:password for the broker"},
    {"--mqtt-id", "", "BUS", kConsole | kServe, "the bus's name in the topics (default: the device name)"},
    {"--mqtt-discovery", "", "", kConsole | kServe, "announce the channels for Home Assistant discovery"},
    {"--mqtt-write", "", "", kConsole | kServe, "take set-points from the broker"},
    {"--modbus", "", "[ADDR:]PORT", kConsole | kServe, "serve the channels' registers over Modbus-TCP (ADDR default 127.0.0.1)"},
    {"--modbus-unit", "", "N", kConsole | kServe, "the Modbus unit id answered, 1..255 (default 1)"},
    {"--modbus-write", "", "", kConsole | kServe, "take W, L- and L+ from Modbus holding-register writes"},
    {"--metrics", "", "[ADDR:]PORT", kConsole | kServe, "serve /metrics and /healthz over HTTP (ADDR default 127.0.0.1)"},
    {"--config", "", "FILE", kBus | kConfigJob, "the bus's configuration file; options given here override it"},
    {"--wait-device", "", "S", kServe, "wait up to S seconds for the line's device to appear"},
    {"--pace", "", "tick|line", kConsole | kServe | kLog, "tick: one frame every 0.55 s (default); line: the next frame as soon as the reply is in"},
    {"--reply-timeout", "", "S", kConsole | kServe | kLog, "line pace: a reply must begin within S seconds of its frame (default 0.55)"},
    {"--gap", "", "MS", kConsole | kServe | kLog, "line pace: at least MS milliseconds from a reply to the next frame (default 20)"},
    {"--param-every", "", "N", kConsole | kServe | kLog, "line pace: one parameter request after every N process-value requests (default 3)"},
    {"--names", "", "FILE", kConsole | kServe, "publish the channel names of the parameter file FILE"},
    {"--help", "-h", "", kEveryJob, "show this help"},
    {"--version", "", "", kConsole, "show the version"},
};

const JobSpec* find_job(std::string_view word) {
  for (const auto& j : kJobs) {
    if (j.name == word) return &j;
  }
  return nullptr;
}

const JobSpec& spec_of(Job job) {
  for (const auto& j : kJobs) {
    if (j.job == job) return j;
  }
  throw OperationError("no such job");
}

const OptionSpec* find_option(std::string_view word) {
  for (const auto& o : kOptions) {
    if (o.name == word || (!o.short_name.empty() && o.short_name == word)) return &o;
  }
  return nullptr;
}

bool is_option_word(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// "--name=value" splits into both; anything else has no inline value.
std::pair<std::string_view, std::optional<std::string>> split_inline(std::string_view word) {
  if (word.substr(0, 2) == "--") {
    if (const auto eq = word.find('='); eq != std::string_view::npos) {
      return {word.substr(0, eq), std::string(word.substr(eq + 1))};
    }
  }
  return {word, std::nullopt};
}

// Thrown inside the parser; parse_command_line adds the job it concerns.
struct Mistake {
  std::string what;
};
[[noreturn]] void usage(const std::string& what) { throw Mistake{what}; }

// The language of the mistakes: --lang where it stands anywhere on the line
// and is valid, else the locale's. Set when parsing begins.
thread_local Language mistake_language = Language::en;

// The text of a mistake in the language of the command line.
std::string say(const std::string& english, const std::string& german) {
  return mistake_language == Language::de ? german : english;
}

long whole_number(std::string_view option, const std::string& text, long low, long high) {
  std::string range = std::to_string(low) + ".." + std::to_string(high);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    usage(std::string(option) + say(" needs a whole number ", " braucht eine ganze Zahl ") + range +
          say(", not '", ", nicht '") + text + "'");
  }
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < low || v > high) {
    usage(std::string(option) + say(" must be ", " muss ") + range + say(", not ", " sein, nicht ") + text);
  }
  return v;
}

double seconds(std::string_view option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double v = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
    usage(std::string(option) + say(" needs a number of seconds, not '", " braucht eine Zahl von Sekunden, nicht '") +
          text + "'");
  }
  if (v <= 0)
    usage(std::string(option) + say(" must be more than 0 seconds, not ", " muss mehr als 0 Sekunden sein, nicht ") +
          text);
  return v;
}

std::string device(std::string_view option, const std::string& text) {
  try {
    parse_device(text);
  } catch (const OperationError& e) {
    usage(std::string(option) + " " + e.what());
  }
  return text;
}

// The bridge's own checks of the broker URL and the bus id; their messages
// never repeat a URL that holds a password.
std::string broker_url(const std::string& text) {
  try {
    parse_mqtt_url(text);
  } catch (const OperationError& e) {
    usage(std::string("--mqtt: ") + e.what());
  }
  return text;
}

std::string bus_id(const std::string& text) {
  try {
    check_bus_id(text);
  } catch (const OperationError& e) {
    usage(e.what());
  }
  return text;
}

ListenAddress listen_address(std::string_view option, const std::string& text) {
  try {
    return parse_listen_address(text);
  } catch (const OperationError& e) {
    usage(std::string(option) + " " + e.what());
  }
}

void apply(CommandLine& line, const OptionSpec& o, const std::string& v) {
  const std::string_view n = o.name;
  if (n.starts_with("--modbus") && !line.modbus) line.modbus.emplace();
  if (n == "--modbus") line.modbus->listen = listen_address(n, v);
  else if (n == "--modbus-unit") line.modbus->unit = static_cast<int>(whole_number(n, v, kModbusUnitFirst, kModbusUnitLast));
  else if (n == "--modbus-write") line.modbus->write = true;
  else if (n == "--metrics") {
    line.metrics.emplace();
    line.metrics->listen = listen_address(n, v);
  }
  else if (n == "--com1") line.com1 = device(n, v);
  else if (n == "--com2") line.com2 = device(n, v);
  else if (n == "--rs485") line.rs485 = true;
  else if (n == "--no-cts") line.no_cts = true;
  else if (n == "--echo") line.echo = true;
  else if (n == "--demo") line.demo = true;
  else if (n == "--channels") line.channels = static_cast<int>(whole_number(n, v, 1, 32));
  else if (n == "--lang") {
    if (v == "de") line.language = Language::de;
    else if (v == "en") line.language = Language::en;
    else usage(say("--lang must be de or en, not '", "--lang muss de oder en sein, nicht '") + v + "'");
  } else if (n == "--trace") line.trace_file = v;
  else if (n == "--output") line.output = v;
  else if (n == "--transmit") line.transmit = true;
  else if (n == "--wait") line.wait_seconds = seconds(n, v);
  else if (n == "--interval") line.interval_seconds = seconds(n, v);
  else if (n == "--count") line.count = whole_number(n, v, 1, 1000000000);
  else if (n == "--json") line.json = true;
  else if (n == "--mqtt") line.mqtt.url = broker_url(v);
  else if (n == "--mqtt-ca") line.mqtt.ca_file = v;
  else if (n == "--mqtt-auth") line.mqtt.auth_file = v;
  else if (n == "--mqtt-id") line.mqtt.bus_id = bus_id(v);
  else if (n == "--mqtt-discovery") line.mqtt.discovery = true;
  else if (n == "--mqtt-write") line.mqtt.write = true;
  else if (n == "--config") line.config_file = v;
  else if (n == "--wait-device") line.wait_device_seconds = seconds(n, v);
  else if (n == "--pace") {
    const std::optional<Pace> pace = pace_named(v);
    if (!pace) usage(say("--pace must be tick or line, not '", "--pace muss tick oder line sein, nicht '") + v + "'");
    line.pace.pace = *pace;
  } else if (n == "--reply-timeout") {
    line.pace.reply_timeout = seconds(n, v);
    if (!reply_timeout_fits(line.pace.reply_timeout))
      usage(say("--reply-timeout must be at most ", "--reply-timeout darf höchstens ") + std::to_string(kReplyTimeoutMax) +
            say(" seconds, not ", " Sekunden sein, nicht ") + v);
  } else if (n == "--gap") line.pace.gap = gap_seconds(static_cast<int>(whole_number(n, v, 0, kGapMsMax)));
  else if (n == "--param-every") line.pace.param_every = static_cast<int>(whole_number(n, v, 1, kParamEveryMax));
  else if (n == "--names") line.mqtt.names_file = v;
  else if (n == "--history") {
    if (v.empty()) usage(say("--history needs FILE", "--history braucht DATEI"));
    if (!line.history) line.history.emplace();
    line.history->file = v;
  } else if (n == "--channel") line.channel = static_cast<int>(whole_number(n, v, 1, kMaxChannels));
  else if (n == "--since" || n == "--until") {
    const std::optional<int64_t> t = parse_iso_time(v);
    if (!t)
      usage(std::string(n) + say(" needs a time as 2026-12-21T10:00:05+01:00, not '",
                                 " braucht eine Zeit wie 2026-12-21T10:00:05+01:00, nicht '") + v + "'");
    (n == "--since" ? line.since : line.until) = t;
  } else if (n == "--kind") {
    if (v != "write" && v != "alarm") usage(say("--kind must be write or alarm, not '", "--kind muss write oder alarm sein, nicht '") + v + "'");
    line.kind = v;
  }
  else if (n == "--help") line.help = true;
  else if (n == "--version") line.version = true;
}

// Rules between options, checked once the whole line is read.
void check_combinations(const CommandLine& line) {
  const bool com_given = line.given.contains("--com1") || line.given.contains("--com2");
  bool any_mqtt_option = false;
  bool any_modbus_option = false;
  for (const std::string& name : line.given) {
    if (name.starts_with("--mqtt-")) any_mqtt_option = true;
    if (name.starts_with("--modbus-")) any_modbus_option = true;
  }
  if (line.demo && com_given)
    usage(say("--demo leads to the simulated bus; it cannot be given with --com1 or --com2",
              "--demo führt zum simulierten Bus; es geht nicht zusammen mit --com1 oder --com2"));
  // With a configuration file its sections serve as the options do.
  const bool file = line.config.has_value();
  if (line.job == Job::serve && line.mqtt.url.empty() && !line.modbus && !line.metrics)
    usage(say("serve needs --mqtt URL, --modbus [ADDR:]PORT or --metrics [ADDR:]PORT",
              "serve braucht --mqtt URL, --modbus [ADRESSE:]PORT oder --metrics [ADRESSE:]PORT") +
          (file ? say(" (or [mqtt], [modbus] or [metrics] in the configuration file)",
                      " (oder [mqtt], [modbus] oder [metrics] in der Konfigurationsdatei)")
                : ""));
  if (any_modbus_option && !line.given.contains("--modbus") && !(file && line.config->modbus))
    usage(say("the --modbus-... options need --modbus [ADDR:]PORT", "die Optionen --modbus-... brauchen --modbus [ADRESSE:]PORT") +
          (file ? say(" or [modbus] in the configuration file", " oder [modbus] in der Konfigurationsdatei") : ""));
  if (any_mqtt_option && line.mqtt.url.empty())
    usage(say("the --mqtt-... options need --mqtt URL", "die Optionen --mqtt-... brauchen --mqtt URL"));
  if (!line.mqtt.user.empty() && !line.mqtt.auth_file.empty())
    usage(say("--mqtt-auth cannot be given with the user and password of the configuration file",
              "--mqtt-auth geht nicht zusammen mit Benutzer und Passwort der Konfigurationsdatei"));
  if (!line.mqtt.ca_file.empty() && !parse_mqtt_url(line.mqtt.url).tls)
    usage(say("--mqtt-ca needs an mqtts:// broker URL", "--mqtt-ca braucht eine Broker-URL mqtts://"));
}

// "scan, log: " for an option only some jobs take.
std::string jobs_taking(const OptionSpec& o) {
  std::string names;
  for (const auto& j : kJobs) {
    if (o.jobs & bit_of(j.job)) names += (names.empty() ? "" : ", ") + std::string(j.name);
  }
  return names + ": ";
}

constexpr std::size_t kHelpIndent = 26;  // where the descriptions begin
constexpr std::size_t kHelpWidth = 80;

// `text` wrapped into lines that begin at kHelpIndent and end by kHelpWidth;
// the first line goes on after `left`.
std::string wrapped(std::string left, std::string_view text) {
  if (left.size() < kHelpIndent) left += std::string(kHelpIndent - left.size(), ' ');
  else left += "\n" + std::string(kHelpIndent, ' ');
  std::size_t column = kHelpIndent;
  while (!text.empty()) {
    const std::size_t length = std::min(text.find(' '), text.size());
    if (column > kHelpIndent && column + 1 + length > kHelpWidth) {
      left += "\n" + std::string(kHelpIndent, ' ');
      column = kHelpIndent;
    } else if (column > kHelpIndent) {
      left += ' ';
      ++column;
    }
    left += text.substr(0, length);
    column += length;
    text.remove_prefix(std::min(length + 1, text.size()));
  }
  return left + "\n";
}

std::string option_line(const OptionSpec& o, const std::string& which_jobs = {}) {
  std::string left = "  ";
  left += o.short_name.empty() ? "    " : std::string(o.short_name) + ", ";
  left += o.name;
  if (!o.value.empty()) left += " " + std::string(o.value);
  return wrapped(left, which_jobs + std::string(o.help));
}

std::string usage_line(const JobSpec& j) {
  std::string s = "tempbus " + std::string(j.name) + " [OPTION]...";
  if (!j.operands.empty()) s += " " + std::string(j.operands);
  return s;
}

}  // namespace

Language locale_language(const char* lc_all, const char* lc_messages, const char* lang) {
  for (const char* v : {lc_all, lc_messages, lang}) {
    if (v && *v) return std::string_view(v).substr(0, 2) == "de" ? Language::de : Language::en;
  }
  return Language::en;
}

std::string_view job_name(Job job) { return job == Job::console ? std::string_view("tempbus") : spec_of(job).name; }

namespace {

void parse_into(CommandLine& line, const std::vector<std::string>& args) {
  // The job word is the first word that is neither an option nor an option's
  // value; options may stand before it ("tempbus --demo scan").
  std::size_t job_at = args.size();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto [name, inline_value] = split_inline(args[i]);
    if (!is_option_word(args[i])) {
      job_at = i;
      break;
    }
    const OptionSpec* o = find_option(name);
    if (o && !o->value.empty() && !inline_value) ++i;  // skip the option's value
  }
  if (job_at < args.size()) {
    const JobSpec* j = find_job(args[job_at]);
    if (!j) usage(say("unknown job '", "unbekannter Auftrag '") + args[job_at] + "'");
    line.job = j->job;
  }

  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == job_at) continue;
    const std::string& word = args[i];
    if (!is_option_word(word)) {
      operands.push_back(word);
      continue;
    }
    const auto [name, inline_value] = split_inline(word);
    const OptionSpec* o = find_option(name);
    const unsigned allowed =
        line.job == Job::help || line.job == Job::config ? kEveryJob | kConfigJob : bit_of(line.job);
    if (!o) usage(say("unknown option '", "unbekannte Option '") + std::string(name) + "'");
    if ((o->jobs & allowed) == 0) {
      if (line.job == Job::console)
        usage(std::string(name) + say(" belongs to a job; see 'tempbus --help'",
                                      " gehört zu einem Auftrag; siehe 'tempbus --help'"));
      usage(std::string(job_name(line.job)) + say(" takes no option ", " kennt keine Option ") + std::string(name));
    }
    std::string value;
    if (!o->value.empty()) {
      if (inline_value) value = *inline_value;
      else if (i + 1 < args.size()) value = args[++i];
      else usage(std::string(name) + say(" needs ", " braucht ") + std::string(o->value));
    } else if (inline_value) {
      usage(std::string(name) + say(" takes no value", " nimmt keinen Wert"));
    }
    line.given.insert(std::string(o->name));
    apply(line, *o, value);
  }

  if (line.job == Job::help) {
    line.help = true;
    if (operands.size() > 1) usage(say("help takes one job", "help nimmt einen Auftrag"));
    if (operands.size() == 1) {
      const JobSpec* j = find_job(operands[0]);
      if (!j) usage(say("unknown job '", "unbekannter Auftrag '") + operands[0] + "'");
      line.help_job = j->job == Job::help ? Job::console : j->job;
    }
    return;
  }
  if (line.help) {
    line.help_job = line.job;
    return;
  }
  if (line.version) return;
  if (line.job == Job::config) {
    const bool check = !operands.empty() && operands[0] == "check";
    const bool show = !operands.empty() && operands[0] == "show";
    if (!check && !show) usage("config needs check FILE or show [FILE]");
    if (operands.size() > 2) usage("config " + operands[0] + " takes one file: '" + operands[2] + "' is one too many");
    if (operands.size() == 2) line.config_file = operands[1];
    if (check && line.config_file.empty()) usage("config check needs FILE");
    line.files = operands;
    return;
  }

  const std::size_t wanted = line.job == Job::console ? 0 : spec_of(line.job).operand_count;
  if (operands.size() != wanted) {
    if (line.job == Job::console) usage(say("unknown job '", "unbekannter Auftrag '") + operands[0] + "'");
    const JobSpec& j = spec_of(line.job);
    const std::string name(j.name);
    if (wanted == 0) usage(name + say(" takes no file: '", " nimmt keine Datei: '") + operands[0] + "'");
    if (operands.size() > wanted) {
      const std::string files = wanted == 1 ? say("one file", "eine Datei") : say("two files", "zwei Dateien");
      usage(name + say(" takes ", " nimmt ") + files + "; '" + operands[wanted] +
            say("' is one file too many", "' ist eine Datei zu viel"));
    }
    usage(name + say(" needs ", " braucht ") + std::string(j.operands));
  }
  line.files = operands;
  // The configuration file fills what the command line leaves open first.
  if (line.config_file.empty()) check_combinations(line);
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, Language language) {
  CommandLine line;
  line.language = language;
  mistake_language = language;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto [name, inline_value] = split_inline(args[i]);
    if (name != "--lang") continue;
    const std::string v = inline_value ? *inline_value : i + 1 < args.size() ? args[i + 1] : "";
    if (v == "de") mistake_language = Language::de;
    if (v == "en") mistake_language = Language::en;
  }
  try {
    parse_into(line, args);
  } catch (const Mistake& m) {
    throw UsageError(m.what, line.job == Job::help ? Job::console : line.job, mistake_language);
  }
  return line;
}

void check_command_line(const CommandLine& line) {
  try {
    check_combinations(line);
  } catch (const Mistake& m) {
    throw UsageError(m.what, line.job);
  }
}

std::string help_text(Job job) {
  std::string s;
  if (job == Job::console) {
    s += "usage: tempbus [OPTION]...\n"
         "       tempbus JOB [OPTION]... [FILE]...\n"
         "Operator console for a bus of temperature controller modules; with a JOB,\n"
         "one task done without a screen.\n\n"
         "Jobs:\n";
    for (const auto& j : kJobs) {
      std::string left = "  " + std::string(j.name);
      if (!j.operands.empty()) left += " " + std::string(j.operands);
      left += std::string(left.size() < 14 ? 14 - left.size() : 1, ' ');
      s += left + std::string(j.summary) + "\n";
    }
    s += "\nOptions of the console:\n";
  } else {
    const JobSpec& j = spec_of(job);
    s += "usage: " + usage_line(j) + "\n" + std::string(j.summary) + "\n";
    if (!j.details.empty()) s += "\n" + std::string(j.details);
    s += "\nOptions:\n";
  }
  const unsigned want = job == Job::help ? kEveryJob : bit_of(job);
  for (const auto& o : kOptions) {
    if (o.jobs & want) s += option_line(o);
  }
  if (job == Job::console) {
    s += "\nOptions of the jobs (the console's also serve scan, load, log and serve):\n";
    for (const auto& o : kOptions) {
      if ((o.jobs & kConsole) == 0 && o.jobs != kEveryJob) s += option_line(o, jobs_taking(o));
    }
    s += "\nDEVICE is a device path, or tcp:HOST:PORT for a TCP serial device server.\n"
         "Keys: F1..F10 (or Esc and 1..9, 0), the cursor keys, Enter, Backspace.\n"
         "'tempbus help JOB' shows the options of a job; 'man tempbus' tells more.\n";
  }
  s += "\nExit status: 0 done, 1 done with differences or failures the job names,\n"
       "2 a usage mistake or a bad file, 3 the line failed.\n";
  return s;
}

void check_output_directories(const CommandLine& line) {
  for (const std::string* path : {&line.output, &line.trace_file}) {
    if (path->empty() || *path == "-") continue;
    std::filesystem::path dir = std::filesystem::path(*path).parent_path();
    if (dir.empty()) continue;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      throw UsageError(*path + (line.language == Language::de ? ": das Verzeichnis " + dir.string() + " gibt es nicht"
                                                               : ": the directory " + dir.string() + " does not exist"),
                       line.job, line.language);
    }
  }
}

}  // namespace tempbus
