#include "jobs/jobs.h"

#include <ostream>
#include <string>

#include "jobs/file_jobs.h"

namespace tempbus {

int report_usage_error(const UsageError& e, std::ostream& err) {
  err << "tempbus: " << e.what() << "\nTry 'tempbus "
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
  switch (line.job) {
    case Job::show: return show_job(line, files, out, err);
    case Job::diff: return diff_job(line, files, out, err);
    case Job::console:
      // Asked for and silently not done would look like success.
      if (line.trace_file.empty() && line.mqtt.url.empty()) return std::nullopt;
      err << "tempbus: " << (line.trace_file.empty() ? "--mqtt" : "--trace") << ": not available yet\n";
      return 2;
    default:
      err << "tempbus: " << job_name(line.job) << ": not available yet\n";
      return 2;
  }
}

}  // namespace tempbus
