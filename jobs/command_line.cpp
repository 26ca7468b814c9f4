/*
 * Turns the words of the command line into a CommandLine and writes the help texts from the same
 * tables. kJobs and the option tables say which job takes what, and the face registry adds the
 * options of the faces. parse_command_line settles the language of the messages, then parse_into
 * finds the job, hands each option to apply and checks the operands. Mistakes thrown on the way
 * leave as UsageError. When a configuration file is named, the rules between options are not
 * checked in the parse; check_command_line does that once the file's settings are in.
 */
#include "jobs/command_line.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "gateway/face_registry.h"
#include "history/history_read.h"
#include "platform/device_address.h"
#include "platform/errors.h"
#include "platform/listen_address.h"

namespace tempbus {

namespace {

// Which jobs take an option: one bit per job.
constexpr unsigned bit_of(Job j) { return 1u << static_cast<unsigned>(j); }
// Each job has its own bit, and an option is allowed when its mask shares a bit with the job's:
// --output has kScan | kLog, so log takes it and load does not.
constexpr unsigned kConsole = bit_of(Job::console);
constexpr unsigned kScan = bit_of(Job::scan);
constexpr unsigned kLoad = bit_of(Job::load);
constexpr unsigned kLog = bit_of(Job::log);
constexpr unsigned kShow = bit_of(Job::show);
constexpr unsigned kDiff = bit_of(Job::diff);
constexpr unsigned kServe = bit_of(Job::serve);
constexpr unsigned kHistoryJob = bit_of(Job::history);
constexpr unsigned kJournalJob = bit_of(Job::journal);
constexpr unsigned kWebJob = bit_of(Job::web);
constexpr unsigned kBus = kConsole | kScan | kLoad | kLog | kServe;  // everything that opens the line
// The jobs web, config and help are not in this set; parse_into gives config and help a wider one
// of their own.
constexpr unsigned kEveryJob = kBus | kShow | kDiff | kHistoryJob | kJournalJob;
constexpr unsigned kConfigJob = bit_of(Job::config);

// One row of the job table. operand_count is enforced at the end of parse_into; help, web and
// config check their operands themselves and return before that. With empty details help_text
// leaves the paragraph out.
struct JobSpec {
  Job job;
  std::string_view name;
  std::string_view operands;  // "FILE", "A B" or nothing
  std::size_t operand_count;
  std::string_view summary;
  std::string_view details = {};  // what the job prints and writes, in lines of up to 80 columns
};

// The details are printed as they stand, so their line breaks are set by hand; only the opening
// paragraph of serve's is filled by code.
constexpr std::string_view kScanDetails =
    "Scans channels 1..N three times, as F7 does, and writes the 32 records of the\n"
    "file at once at the end (\".par\" added unless given). Progress goes to stderr;\n"
    "channels that did not answer are named there and give status 1.\n";
constexpr std::string_view kLoadDetails =
    "Without --transmit it scans the bus and prints one line per difference,\n"
    "'channel C CODE: BUS -> FILE', and writes nothing. With --transmit it writes\n"
    "channels 1..N, waits until each is read back, and prints 'channel C: verified'\n"
    "or 'not verified' and why. Records without a parameter set are skipped.\n";
// The column names are typed out here and again in kHistoryDetails, so a change to the rows has to
// be made in both texts.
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

// After the faces' words: "Polls channels 1..N ... and serves them over MQTT
// (--mqtt), ..." (serve_details()).
constexpr std::string_view kServeDetails =
    "With --mqtt it publishes every channel's values under tempbus/BUS/ on the\n"
    "broker, with a retained online/offline state; with --mqtt-write it takes\n"
    "set-points from the broker and answers each on its result topic. It stays in the foreground, logs\n"
    "one line per event to stderr, reconnects the line and the broker when they\n"
    "fail, and ends cleanly on SIGINT or SIGTERM.\n";

// The forms of T named here are those parse_iso_time accepts; the two have to change together.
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

// The order of the rows is the order of the job list in the help and of the names jobs_taking puts
// before an option. The console has no row, since no word selects it: code that may meet
// Job::console must handle it before it calls spec_of.
constexpr JobSpec kJobs[] = {
    {Job::scan, "scan", "", 0, "read every channel's parameter set off the bus into a file", kScanDetails},
    {Job::load, "load", "FILE", 1, "compare a parameter file with the bus, or write it to the bus", kLoadDetails},
    {Job::log, "log", "", 0, "write the process values of every channel as CSV rows", kLogDetails},
    {Job::show, "show", "FILE", 1, "print a parameter file as a table or as JSON"},
    {Job::diff, "diff", "A B", 2, "name the channels and codes in which two parameter files differ"},
    // Its summary and the first lines of its details name the faces (summary_of, serve_details).
    {Job::serve, "serve", "", 0, "", kServeDetails},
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
    {Job::web, "web", "passwd FILE USER", 3, "add a user of the web face, or change one's password",
     "Reads the password from standard input (not shown when it is a terminal),\n"
     "hashes it with yescrypt and writes FILE's line user:hash:rights, the other\n"
     "lines kept: FILE is written anew and renamed over the old one, its mode kept;\n"
     "a FILE made new has mode 600. The rights are read, or write with --write.\n"},
};

// One option as the parser and the help see it. An empty `value` makes it a switch, for which
// parse_into refuses an inline value such as --demo=1. With `face` set, apply hands the value to
// that face. An option without a face needs both a row here and a branch in apply, which has no
// last branch for a name it does not know.
struct OptionSpec {
  std::string_view name;
  std::string_view short_name;  // "-o", or empty
  std::string_view value;       // the value's name; empty for a switch
  unsigned jobs;
  std::string_view help;
  const FaceDescriptor* face = nullptr;  // the face whose option it is
};

// The options of the bus and the jobs; the faces' options stand between the
// first part and the second.
constexpr OptionSpec kOptionsBeforeFaces[] = {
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
    {"--channel", "", "N", kHistoryJob | kJournalJob, "only channel N, 1 to 32"},
    {"--since", "", "T", kHistoryJob | kJournalJob, "only rows from T on"},
    {"--until", "", "T", kHistoryJob | kJournalJob, "only rows before T"},
    {"--kind", "", "write|alarm", kJournalJob, "only the sets, or only the alarms"},
    {"--write", "", "", kWebJob, "the user may write, not only read"},
};
// The rows stand in the order of the help. --version belongs to the console alone, so 'tempbus
// scan --version' is refused as an option that scan does not take.
constexpr OptionSpec kOptionsAfterFaces[] = {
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

// The whole table: the faces' options (the console's and serve's) in the
// registry's order, but a face's that names an option to follow after it.
const std::vector<OptionSpec>& all_options() {
  // Built once, at the first call, and not changed afterwards: find_option returns pointers into
  // this vector, which a later insertion could leave dangling.
  static const std::vector<OptionSpec> options = [] {
    std::vector<OptionSpec> all(std::begin(kOptionsBeforeFaces), std::end(kOptionsBeforeFaces));
    const auto face_option = [](const FaceDescriptor* face, const FaceOption& o) {
      return OptionSpec{o.name, "", o.value, kConsole | kServe, o.help, face};
    };
    // First pass: the faces that name no option to follow go between the two fixed parts, in the
    // registry's order.
    for (const FaceDescriptor* face : face_registry())
      if (face->options_after.empty())
        for (const FaceOption& o : face->options) all.push_back(face_option(face, o));
    all.insert(all.end(), std::begin(kOptionsAfterFaces), std::end(kOptionsAfterFaces));
    // Second pass, after the fixed parts are in, so a face can ask to follow an option of either
    // part or of a face already placed.
    for (const FaceDescriptor* face : face_registry()) {
      if (face->options_after.empty()) continue;
      auto at = std::find_if(all.begin(), all.end(), [face](const OptionSpec& o) { return o.name == face->options_after; });
      // Steps behind the option found. When the name is not in the table, `at` stays at the end
      // and the face's options come last.
      if (at != all.end()) ++at;
      // insert may move the whole vector, so `at` is taken anew from its result each time;
      // stepping past the new element keeps the face's options in their own order.
      for (const FaceOption& o : face->options) at = std::next(all.insert(at, face_option(face, o)));
    }
    return all;
  }();
  return options;
}

const JobSpec* find_job(std::string_view word) {
  for (const auto& j : kJobs) {
    if (j.name == word) return &j;
  }
  return nullptr;
}

// For jobs with a row in kJobs; Job::console has none and ends in the exception.
const JobSpec& spec_of(Job job) {
  for (const auto& j : kJobs) {
    if (j.job == job) return j;
  }
  throw OperationError("no such job");
}

// Only whole names match: neither a shortened --chan nor a value joined to the short name, as in
// -ofile, is found.
const OptionSpec* find_option(std::string_view word) {
  for (const auto& o : all_options()) {
    if (o.name == word || (!o.short_name.empty() && o.short_name == word)) return &o;
  }
  return nullptr;
}

// A lone "-" is no option word, so it counts as an operand where no option takes it as its value.
bool is_option_word(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// "--name=value" splits into both; anything else has no inline value.
std::pair<std::string_view, std::optional<std::string>> split_inline(std::string_view word) {
  // Cuts at the first '=', so --output=a=b.csv keeps a=b.csv as its value, and --output= gives an
  // empty value, which is not the same as none. A short option is not split: -o=x is looked up
  // whole and not found.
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
// Marked noreturn, so functions with a result, such as whole_number, may end in a call of it
// without returning a value.
[[noreturn]] void usage(const std::string& what) { throw Mistake{what}; }

// The language of the mistakes: --lang where it stands anywhere on the line
// and is valid, else the locale's. Set when parsing begins.
thread_local Language mistake_language = Language::en;

// The text of a mistake in the language of the command line.
std::string say(const std::string& english, const std::string& german) {
  return mistake_language == Language::de ? german : english;
}

// option_whole reports a bad number with its text in both languages; here the right one is chosen
// and thrown on as a Mistake.
long whole_number(std::string_view option, const std::string& text, long low, long high) {
  try {
    return option_whole(option, text, low, high);
  } catch (const OptionMistake& m) {
    usage(say(m.en, m.de));
  }
}

double seconds(std::string_view option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  // Empty text does not reach strtod and leaves `end` null; the test of text.empty() in the next
  // line must therefore come before *end is read.
  const double v = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  // The whole text must be a number: "5s" stops at the s, "1e999" sets ERANGE, and "inf" and "nan"
  // are read by strtod but are not finite.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
    usage(std::string(option) + say(" needs a number of seconds, not '", " braucht eine Zahl von Sekunden, nicht '") +
          text + "'");
  }
  if (v <= 0)
    usage(std::string(option) + say(" must be more than 0 seconds, not ", " muss mehr als 0 Sekunden sein, nicht ") +
          text);
  return v;
}

// Parsed only to find a mistake early; the result is dropped and the text kept as typed. The
// reason comes from the exception and does not pass through say().
std::string device(std::string_view option, const std::string& text) {
  try {
    parse_device(text);
  } catch (const OperationError& e) {
    usage(std::string(option) + " " + e.what());
  }
  return text;
}

// Goes by the name in the table, not the word typed, so -o arrives here as --output. For the
// options handled below, one given twice keeps the later value.
void apply(CommandLine& line, const OptionSpec& o, const std::string& v) {
  const std::string_view n = o.name;
  if (o.face) {
    try {
      // The face judges its own option and writes into its own settings, found under the face's
      // name; this parser knows nothing of what the value means.
      o.face->apply_option(line.faces[std::string(o.face->name)], n, v);
    } catch (const OptionMistake& m) {
      usage(say(m.en, m.de));
    }
  } else if (n == "--com1") line.com1 = device(n, v);
  else if (n == "--com2") line.com2 = device(n, v);
  else if (n == "--rs485") line.rs485 = true;
  else if (n == "--no-cts") line.no_cts = true;
  else if (n == "--echo") line.echo = true;
  else if (n == "--demo") line.demo = true;
  else if (n == "--channels") line.channels = static_cast<int>(whole_number(n, v, 1, 32));
  else if (n == "--lang") {
    // Sets the language of the job's output. The messages of the parse already follow it, since
    // parse_command_line looked ahead for --lang.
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
  else if (n == "--write") line.write_rights = true;
  else if (n == "--config") line.config_file = v;
  else if (n == "--wait-device") line.wait_device_seconds = seconds(n, v);
  else if (n == "--pace") {
    const std::optional<Pace> pace = pace_named(v);
    if (!pace) usage(say("--pace must be tick or line, not '", "--pace muss tick oder line sein, nicht '") + v + "'");
    line.pace.pace = *pace;
  } else if (n == "--reply-timeout") {
    // seconds() has refused zero and less, so only the upper limit is left to test. The value is
    // stored first, but a mistake throws and the line is not returned to the caller.
    line.pace.reply_timeout = seconds(n, v);
    if (!reply_timeout_fits(line.pace.reply_timeout))
      usage(say("--reply-timeout must be at most ", "--reply-timeout darf höchstens ") + std::to_string(kReplyTimeoutMax) +
            say(" seconds, not ", " Sekunden sein, nicht ") + v);
  } else if (n == "--gap") line.pace.gap = gap_seconds(static_cast<int>(whole_number(n, v, 0, kGapMsMax)));
  else if (n == "--param-every") line.pace.param_every = static_cast<int>(whole_number(n, v, 1, kParamEveryMax));
  else if (n == "--names") line.names_file = v;
  else if (n == "--channel") line.channel = static_cast<int>(whole_number(n, v, 1, kMaxChannels));
  else if (n == "--since" || n == "--until") {
    // A date alone means its midnight in local time, so --since 2026-12-21 with --until 2026-12-22
    // asks for the whole of the 21st.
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

// "A, B or C".
std::string listed(const std::vector<std::string_view>& words, std::string_view last_join) {
  // The last joint differs from the others: three words with " or " give "A, B or C", two give "A
  // or B", one stands alone and none gives an empty text.
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) s += i + 1 == words.size() ? std::string(last_join) : std::string(", ");
    s += words[i];
  }
  return s;
}

// Rules between options, checked once the whole line is read.
void check_combinations(const CommandLine& line) {
  // Asks which options were given, not what com1 and com2 hold, so the answer does not depend on
  // their default values.
  const bool com_given = line.given.contains("--com1") || line.given.contains("--com2");
  if (line.demo && com_given)
    usage(say("--demo leads to the simulated bus; it cannot be given with --com1 or --com2",
              "--demo führt zum simulierten Bus; es geht nicht zusammen mit --com1 oder --com2"));
  // With a configuration file its sections serve as the options do.
  const bool file = line.config.has_value();
  bool any_face = false;
  std::vector<std::string_view> starts_en, starts_de, sections;
  std::vector<std::string> headers;
  // A face without a starting option of its own (one that keeps a record of
  // the bus beside the others) neither serves the bus alone nor is named here.
  for (const FaceDescriptor* face : face_registry()) {
    if (face->starts_en.empty() || !face->runs) continue;
    any_face = any_face || face->runs(line.faces);
    starts_en.push_back(face->starts_en);
    starts_de.push_back(face->starts_de);
    headers.push_back("[" + std::string(face->name) + "]");
  }
  // `sections` only points at the texts in `headers`, so it is filled after the last push_back: a
  // growing vector moves its strings, and views taken earlier could dangle.
  for (const std::string& h : headers) sections.push_back(h);
  // Only serve has to have a face that runs; for the other jobs any_face is not looked at. The
  // sections of the file are named as a second way only when a file was read.
  if (line.job == Job::serve && !any_face)
    usage(say("serve needs " + listed(starts_en, " or "), "serve braucht " + listed(starts_de, " oder ")) +
          (file ? say(" (or " + listed(sections, " or ") + " in the configuration file)",
                      " (oder " + listed(sections, " oder ") + " in der Konfigurationsdatei)")
                : ""));
  // The faces get the options given and the configuration, or null without a file. Every face that
  // has a check is asked, whatever the job and whether or not the face is to run.
  const FaceRules rules{line.given, file ? &*line.config : nullptr};
  for (const FaceDescriptor* face : face_registry()) {
    if (!face->check) continue;
    try {
      face->check(line.faces, rules);
    } catch (const OptionMistake& m) {
      usage(say(m.en, m.de));
    }
  }
}

// "scan, log: " for an option only some jobs take.
std::string jobs_taking(const OptionSpec& o) {
  // Walks kJobs, so the names come in its order and the console, which has no row there, is not
  // named.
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
  // The left part "      --com1 DEVICE" has 19 characters and gets 7 blanks. One of 26 or more
  // would touch the description, which then begins on the next line.
  if (left.size() < kHelpIndent) left += std::string(kHelpIndent - left.size(), ' ');
  else left += "\n" + std::string(kHelpIndent, ' ');
  std::size_t column = kHelpIndent;
  while (!text.empty()) {
    // At the last word find gives npos, and min turns that into the length of what is left.
    const std::size_t length = std::min(text.find(' '), text.size());
    // The 1 is the blank before the word: at column 70 a word of 9 still fits, ending at 80, and
    // one of 10 moves down. A word too long for any line is not cut; it stands on a line of its
    // own.
    if (column > kHelpIndent && column + 1 + length > kHelpWidth) {
      left += "\n" + std::string(kHelpIndent, ' ');
      column = kHelpIndent;
    } else if (column > kHelpIndent) {
      left += ' ';
      ++column;
    }
    left += text.substr(0, length);
    column += length;
    // Takes the word and the blank behind it; after the last word there is no blank, and min keeps
    // the step within the text.
    text.remove_prefix(std::min(length + 1, text.size()));
  }
  return left + "\n";
}

std::string option_line(const OptionSpec& o, const std::string& which_jobs = {}) {
  std::string left = "  ";
  // Four blanks take the place of "-o, ", so the long names stand under each other whether or not
  // an option has a short one.
  left += o.short_name.empty() ? "    " : std::string(o.short_name) + ", ";
  left += o.name;
  if (!o.value.empty()) left += " " + std::string(o.value);
  return wrapped(left, which_jobs + std::string(o.help));
}

// "A, B or C" of what each face serves the bus as.
std::string faces_served(bool with_options) {
  // The words are built here and have to be owned: listed() takes views, made only once the vector
  // is complete. A face with no served_as is left out, and with_options adds the first option of
  // each face in brackets.
  std::vector<std::string> words;
  for (const FaceDescriptor* face : face_registry()) {
    if (face->served_as.empty()) continue;
    std::string w(face->served_as);
    if (with_options && !face->options.empty()) w += " (" + std::string(face->options.front().name) + ")";
    words.push_back(w);
  }
  std::vector<std::string_view> views(words.begin(), words.end());
  return listed(views, " or ");
}

// `text` filled into lines of up to kHelpWidth columns.
std::string filled(std::string_view text) {
  // Breaks lines as wrapped() does, but from column 0 and with nothing to the left.
  std::string s;
  std::size_t column = 0;
  while (!text.empty()) {
    const std::size_t length = std::min(text.find(' '), text.size());
    if (column > 0 && column + 1 + length > kHelpWidth) {
      s += "\n";
      column = 0;
    } else if (column > 0) {
      s += ' ';
      ++column;
    }
    s += text.substr(0, length);
    column += length;
    text.remove_prefix(std::min(length + 1, text.size()));
  }
  return s + "\n";
}

// serve's row in kJobs has an empty summary; its text comes from the registry, so a face added
// there shows up in the help with no change here.
std::string summary_of(const JobSpec& j) {
  if (j.job == Job::serve) return "bridge the bus to " + faces_served(false) + ", without a terminal";
  return std::string(j.summary);
}

std::string serve_details() {
  // Only the sentence that names the faces varies in length and needs filling; kServeDetails
  // follows with its own line breaks.
  return filled("Polls channels 1..N of the line given as --com1 (whole modules of four) and serves them over " +
                faces_served(true) + ".") +
         std::string(kServeDetails);
}

// For load this gives "tempbus load [OPTION]... FILE".
std::string usage_line(const JobSpec& j) {
  std::string s = "tempbus " + std::string(j.name) + " [OPTION]...";
  if (!j.operands.empty()) s += " " + std::string(j.operands);
  return s;
}

}  // namespace

Language locale_language(const char* lc_all, const char* lc_messages, const char* lang) {
  // The first variable that is set and not empty decides, even when it is not German: LC_ALL=C
  // with LANG=de_DE.UTF-8 gives English. Only the first two letters count.
  for (const char* v : {lc_all, lc_messages, lang}) {
    if (v && *v) return std::string_view(v).substr(0, 2) == "de" ? Language::de : Language::en;
  }
  return Language::en;
}

std::string_view job_name(Job job) { return job == Job::console ? std::string_view("tempbus") : spec_of(job).name; }

namespace {

// Reads the words twice, because which options are allowed depends on the job and the job may
// stand behind them. `line` is filled as it goes, so when a later mistake is thrown
// parse_command_line already finds the job in it.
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
    // In "--channels 8 scan" the 8 is stepped over and scan is the job. With --channels=8 the
    // value is in the word itself and nothing more is skipped.
    if (o && !o->value.empty() && !inline_value) ++i;  // skip the option's value
  }
  // Without a job word job_at stays past the end, line.job keeps its default, and the second pass
  // leaves out no word.
  if (job_at < args.size()) {
    const JobSpec* j = find_job(args[job_at]);
    if (!j) usage(say("unknown job '", "unbekannter Auftrag '") + args[job_at] + "'");
    line.job = j->job;
  }

  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Left out by its place, not its text, so a file may have the name of a job: in "show show"
    // the second word is the operand.
    if (i == job_at) continue;
    const std::string& word = args[i];
    if (!is_option_word(word)) {
      operands.push_back(word);
      continue;
    }
    const auto [name, inline_value] = split_inline(word);
    const OptionSpec* o = find_option(name);
    // config takes the options of the console, the bus jobs and serve, since 'config show' prints
    // the settings they lead to. --write has only web's bit and is refused here too.
    const unsigned allowed =
        line.job == Job::help || line.job == Job::config ? kEveryJob | kConfigJob : bit_of(line.job);
    if (!o) usage(say("unknown option '", "unbekannte Option '") + std::string(name) + "'");
    if ((o->jobs & allowed) == 0) {
      // The console is not named in its message, as there the user may simply have left the job
      // word out; the other jobs are named together with the option.
      if (line.job == Job::console)
        usage(std::string(name) + say(" belongs to a job; see 'tempbus --help'",
                                      " gehört zu einem Auftrag; siehe 'tempbus --help'"));
      usage(std::string(job_name(line.job)) + say(" takes no option ", " kennt keine Option ") + std::string(name));
    }
    std::string value;
    // An inline value comes first; else the next word is taken whatever it looks like, so "-o -"
    // works. A switch with an inline value is a mistake.
    if (!o->value.empty()) {
      if (inline_value) value = *inline_value;
      else if (i + 1 < args.size()) value = args[++i];
      else usage(std::string(name) + say(" needs ", " braucht ") + std::string(o->value));
    } else if (inline_value) {
      usage(std::string(name) + say(" takes no value", " nimmt keinen Wert"));
    }
    // Recorded under the full name, so check_combinations and the faces' rules need not know the
    // short forms.
    line.given.insert(std::string(o->name));
    apply(line, *o, value);
  }

  if (line.job == Job::help) {
    line.help = true;
    if (operands.size() > 1) usage(say("help takes one job", "help nimmt einen Auftrag"));
    if (operands.size() == 1) {
      const JobSpec* j = find_job(operands[0]);
      if (!j) usage(say("unknown job '", "unbekannter Auftrag '") + operands[0] + "'");
      // help has no page of its own to show: 'help help' leads to the general help.
      line.help_job = j->job == Job::help ? Job::console : j->job;
    }
    return;
  }
  // Returns before the operands are counted, so 'load --help' needs no FILE. --version does the
  // same.
  if (line.help) {
    line.help_job = line.job;
    return;
  }
  if (line.version) return;
  if (line.job == Job::web) {
    if (operands.empty() || operands[0] != "passwd") usage("web needs passwd FILE USER");
    if (operands.size() != 3) usage("web passwd needs FILE USER");
    // The word passwd is dropped: files holds FILE and then USER, unlike config below, where the
    // word check or show stays in front.
    line.files = {operands[1], operands[2]};
    return;
  }
  if (line.job == Job::config) {
    const bool check = !operands.empty() && operands[0] == "check";
    const bool show = !operands.empty() && operands[0] == "show";
    if (!check && !show) usage("config needs check FILE or show [FILE]");
    if (operands.size() > 2) usage("config " + operands[0] + " takes one file: '" + operands[2] + "' is one too many");
    // A file named after check or show replaces one given with --config; either will do for check,
    // which cannot go without.
    if (operands.size() == 2) line.config_file = operands[1];
    if (check && line.config_file.empty()) usage("config check needs FILE");
    line.files = operands;
    return;
  }

  // The console has no row in kJobs, so it must not reach spec_of.
  const std::size_t wanted = line.job == Job::console ? 0 : spec_of(line.job).operand_count;
  if (operands.size() != wanted) {
    if (line.job == Job::console) usage(say("unknown job '", "unbekannter Auftrag '") + operands[0] + "'");
    const JobSpec& j = spec_of(line.job);
    const std::string name(j.name);
    // A count other than 0 where none is wanted means at least one operand, so operands[0] is
    // there to be named.
    if (wanted == 0) usage(name + say(" takes no file: '", " nimmt keine Datei: '") + operands[0] + "'");
    // The first word beyond the count is named: in "diff a b c" that is c. With too few words the
    // message below shows the job's operands instead.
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
  // Looks ahead for --lang so that a mistake standing before it is told in that language too:
  // "--channels 99 --lang de" is answered in German. A value that is neither de nor en changes
  // nothing here and is refused later by apply.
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
    // A mistake in the help job is reported as the console's, as 'help help' is.
    throw UsageError(m.what, line.job == Job::help ? Job::console : line.job, mistake_language);
  }
  return line;
}

// For a line parsed with --config, whose combinations parse_into did not check. The messages come
// in the language the last parse_command_line on this thread set, as mistake_language is kept per
// thread.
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
      // The summaries begin at column 14: "  load FILE" has 11 characters and gets 3 blanks. A
      // longer left part, such as config's, gets one blank and pushes its summary to the right.
      left += std::string(left.size() < 14 ? 14 - left.size() : 1, ' ');
      s += left + summary_of(j) + "\n";
    }
    s += "\nOptions of the console:\n";
  } else {
    const JobSpec& j = spec_of(job);
    s += "usage: " + usage_line(j) + "\n" + summary_of(j) + "\n";
    if (job == Job::serve) s += "\n" + serve_details();
    else if (!j.details.empty()) s += "\n" + std::string(j.details);
    s += "\nOptions:\n";
  }
  // The same masks that admit an option choose it for the help. For config this leaves --config
  // alone, the one option with its bit; that it takes the others too is told in its details.
  const unsigned want = job == Job::help ? kEveryJob : bit_of(job);
  for (const auto& o : all_options()) {
    if (o.jobs & want) s += option_line(o);
  }
  if (job == Job::console) {
    s += "\nOptions of the jobs (the console's also serve scan, load, log and serve):\n";
    for (const auto& o : all_options()) {
      // The options the console takes are already listed above; here come the rest, each with the
      // jobs that take it in front, as "scan, log: " for --output.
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

// Refuses a path whose directory is not there. It looks at the directory only, not at whether the
// file can be written.
void check_output_directories(const CommandLine& line) {
  for (const std::string* path : {&line.output, &line.trace_file}) {
    // Empty means the option was not set, and "-" is standard output; neither has a directory to
    // look for.
    if (path->empty() || *path == "-") continue;
    std::filesystem::path dir = std::filesystem::path(*path).parent_path();
    // A bare name such as data.par has no parent part and lies in the current directory.
    if (dir.empty()) continue;
    std::error_code ec;
    // The form with an error code does not throw: a directory that cannot be looked up counts as
    // missing and gives the same message.
    if (!std::filesystem::is_directory(dir, ec)) {
      throw UsageError(*path + (line.language == Language::de ? ": das Verzeichnis " + dir.string() + " gibt es nicht"
                                                               : ": the directory " + dir.string() + " does not exist"),
                       line.job, line.language);
    }
  }
}

}  // namespace tempbus
