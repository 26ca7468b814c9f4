#pragma once
// The configuration file on the command line: what it fills in, the check
// and the show of `tempbus config`.
#include <iosfwd>
#include <optional>
#include <string>

#include "config/config.h"
#include "jobs/command_line.h"
#include "program/program.h"

namespace tempbus {

// Fills every setting the command line did not give from the file, or from
// the default where the file says nothing either; so merging a changed file
// into the same command line again gives what a fresh start would.
void merge_config(CommandLine& line, const Config& config);

// With --config (or config show FILE): reads the file, names its mistakes on
// `err` and returns 2, or merges it and checks the rules between options.
// Nothing to do without a file. Returns the exit status when the program is
// to end.
std::optional<int> use_config_file(CommandLine& line, std::ostream& err);

// The settings in effect as a configuration file, the password as ***.
std::string effective_settings(const CommandLine& line);

// The console's start-up answers and channel configuration from the file.
void give_startup_answers(const CommandLine& line, Program& p);

// `tempbus config check FILE` and `tempbus config show [FILE]`.
int config_job(const CommandLine& line, std::ostream& out, std::ostream& err);

}  // namespace tempbus
