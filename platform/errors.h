#pragma once
// The two ways work ends early. Any failing console, file, port or arithmetic
// operation throws OperationError; only the main loop's recovery catches it.
// Stopping (F10, a terminating signal) throws ProgramExit, which ends the run.
#include <stdexcept>
#include <string>

namespace tempbus {

struct OperationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ProgramExit {
  int code = 0;
};

}  // namespace tempbus
