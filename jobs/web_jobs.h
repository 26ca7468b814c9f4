#pragma once
// The web face's job: `web passwd FILE USER [--write]`.
#include <ostream>

#include "jobs/command_line.h"

namespace tempbus {

// Adds USER to FILE or changes its password, the password read from
// standard input; 0 when done, 1 when it could not be (named on `err`).
int web_passwd_job(const CommandLine& line, std::ostream& out, std::ostream& err);

}  // namespace tempbus
