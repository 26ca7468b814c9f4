/*
 * Sorts a parsed command line to the code that runs it. run_job answers help, version and the jobs
 * without a bus itself, and returns nothing for what runs_on_platform claims; run_bus_job then
 * turns the options into those of scan, load or log. Channel names and settings travel as a
 * function that is applied later, once a Core exists.
 */
#include "jobs/jobs.h"

#include <optional>
#include <ostream>
#include <string>

#include "jobs/config_job.h"
#include "jobs/file_jobs.h"
#include "jobs/history_jobs.h"
#include "jobs/serve_job.h"
#include "jobs/web_jobs.h"
#include "platform/errors.h"

namespace tempbus {

int report_usage_error(const UsageError& e, std::ostream& err) {
  err << "tempbus: " << e.what() << (e.language == Language::de ? "\nSiehe 'tempbus " : "\nTry 'tempbus ")
      << (e.job == Job::console ? std::string("--help") : "help " + std::string(job_name(e.job))) << "'.\n";
  return 2;
}

std::optional<int> run_job(const CommandLine& line, FileSystem& files, std::ostream& out, std::ostream& err) {
  if (line.help) {
    out << help_text(line.help_job);
    return 0;
  }
  if (line.version) {
    out << "tempbus " TEMPBUS_VERSION "\n";
    return 0;
  }
  // Must come before the switch, which has no case for the console, serve or bus jobs and would
  // refuse them as not available.
  if (runs_on_platform(line)) return std::nullopt;
  switch (line.job) {
    case Job::show: return show_job(line, files, out, err);
    case Job::diff: return diff_job(line, files, out, err);
    case Job::config: return config_job(line, out, err);
    case Job::history: return history_job(line, out, err);
    case Job::journal: return journal_job(line, out, err);
    case Job::web: return web_passwd_job(line, out, err);
    default:
      err << "tempbus: " << job_name(line.job)
          << (line.language == Language::de ? ": noch nicht verfügbar\n" : ": not available yet\n");
      return 2;
  }
}

std::function<void(Core&)> channel_configuration(const CommandLine& line) {
  // --names is read now, so that a file that cannot be read is named before
  // anything starts; its names stand over the configuration file's.
  std::optional<ChannelNames> names;
  if (!line.names_file.empty()) names = names_from_file(line.names_file);
  // The null result is an empty std::function, which a caller can test for.
  if (!line.config && !names) return nullptr;
  // Captures copies, so the function may outlive `line`.
  return [config = line.config, names](Core& core) {
    if (config) apply_channels(*config, core.st, core.settings);
    // Runs second so that it overwrites; channels without a name in the names file keep the
    // configuration's.
    if (names) apply_names(*names, core.st);
  };
}

bool runs_on_platform(const CommandLine& line) {
  if (line.help || line.version) return false;
  return line.job == Job::console || line.job == Job::serve || is_bus_job(line.job);
}

bool is_bus_job(Job job) { return job == Job::scan || job == Job::load || job == Job::log; }

bool ends_on_signal(const CommandLine& line) {
  return line.job == Job::log || (line.job == Job::load && line.transmit);
}

int run_bus_job(const CommandLine& line, JobRuntime& rt) {
  BusOptions bus{line.language, line.channels, line.no_cts, line.echo,
                 line.demo ? "the simulated bus" : line.com1, {}, {}};
  // May throw OperationError for an unreadable names file, before the job starts.
  bus.configure = channel_configuration(line);
  // Scan and load keep the pace BusOptions starts with.
  if (line.job == Job::log) bus.pace = line.pace;
  switch (line.job) {
    case Job::scan: return run_scan(ScanOptions{bus, line.output}, rt);
    case Job::load: return run_load(LoadOptions{bus, line.files.at(0), line.transmit, line.wait_seconds}, rt);
    case Job::log: return run_log(LogOptions{bus, line.output, line.interval_seconds, line.count}, rt);
    default: throw OperationError(std::string(job_name(line.job)) + " is not a job of the bus");
  }
}

}  // namespace tempbus
