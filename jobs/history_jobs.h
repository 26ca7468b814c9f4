#pragma once
// `tempbus history FILE` and `tempbus journal FILE`: what a history store
// holds, read while a gateway may be writing it.
#include <iosfwd>

#include "jobs/command_line.h"

namespace tempbus {

// Exit status: 0 printed, 2 the store cannot be read (none, not a history store).
int history_job(const CommandLine& line, std::ostream& out, std::ostream& err);
int journal_job(const CommandLine& line, std::ostream& out, std::ostream& err);

}  // namespace tempbus
