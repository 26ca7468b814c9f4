#pragma once
// What the program does before, or instead of, the console: the help, the
// version, the jobs that need no bus, the bus jobs on the world main builds,
// and a clear refusal of what cannot run.
#include <functional>
#include <iosfwd>
#include <optional>

#include "busjobs/bus_jobs.h"
#include "jobs/command_line.h"
#include "link/core.h"
#include "platform/file_system.h"

namespace tempbus {

// Prints a command-line mistake with the help that tells more; returns 2.
int report_usage_error(const UsageError& e, std::ostream& err);

// Whether the command line runs on the real platform that main builds: the
// console, serve or a bus job (not the help or the version of any of them).
bool runs_on_platform(const CommandLine& line);

// Runs the command line if it needs neither the console nor the bus: returns
// the exit status, or nothing when the console or a bus job is to start
// (runs_on_platform).
std::optional<int> run_job(const CommandLine& line, FileSystem& files, std::ostream& out, std::ostream& err);

// The channel names and settings of the configuration file, for a core once
// it is set up; empty without a file.
std::function<void(Core&)> channel_configuration(const CommandLine& line);

// scan, load and log: they open the line and run without a screen.
bool is_bus_job(Job job);
// Whether a terminating signal should end the job at its next step rather
// than the process at once: log ends with its file whole, load --transmit
// with the results so far.
bool ends_on_signal(const CommandLine& line);
// Runs a bus job (is_bus_job) with the command line's options; the exit status.
int run_bus_job(const CommandLine& line, JobRuntime& rt);

}  // namespace tempbus
