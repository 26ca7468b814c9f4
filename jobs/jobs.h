#pragma once
// What the program does before, or instead of, the console: the help, the
// version, the jobs that need no bus, and a clear refusal of what cannot run.
#include <iosfwd>
#include <optional>

#include "jobs/command_line.h"
#include "platform/file_system.h"

namespace tempbus {

// Prints a command-line mistake with the help that tells more; returns 2.
int report_usage_error(const UsageError& e, std::ostream& err);

// Runs the command line if it is not the console's: returns the exit status,
// or nothing when the console is to start.
std::optional<int> run_job(const CommandLine& line, FileSystem& files, std::ostream& out, std::ostream& err);

}  // namespace tempbus
