#include "platform/errors.h"
#include "program/program.h"
#include "shell/shell.h"

namespace tempbus {

RunResult run_program(Program& p) {
  install_screens(p);
  try {
    startup(p);
  } catch (const OperationError& e) {
    // Before the port is open there is no recovery: the program ends.
    return RunResult{1, std::string("tempbus: ") + e.what()};
  } catch (const ProgramExit& e) {
    return RunResult{e.code, {}};
  }
  try {
    main_loop(p);
  } catch (const ProgramExit& e) {
    p.core.port.reset();
    return RunResult{e.code, {}};
  }
  return {};
}

}  // namespace tempbus
