#pragma once
// The ways work ends early. Any failing console, file, port or arithmetic
// operation throws OperationError; only the main loop's recovery catches it.
// Stopping (F10, a terminating signal) throws ProgramExit, which ends the run.
// A loop that cannot wait (WaitFailed) ends the program with its reason.
#include <stdexcept>
#include <string>

namespace tempbus {

struct OperationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A serial line that failed: `line` names it as given (a device path or
// tcp:HOST:PORT), `reason` says what went wrong in lower case ("input/output
// error", "port in use"). The link takes it as the line lost, not as a failed
// operation.
struct PortError : OperationError {
  PortError(std::string line_name, std::string why)
      : OperationError(line_name.empty() ? why : line_name + ": " + why),
        line(std::move(line_name)),
        reason(std::move(why)) {}
  std::string line;
  std::string reason;
};

// The poll of the loop failed (not for a signal): the loop cannot sleep and
// would return at once at every try. Not an OperationError, which the
// console's recovery would take as failed work and go on from.
struct WaitFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ProgramExit {
  int code = 0;
};

}  // namespace tempbus
