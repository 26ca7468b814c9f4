#include "shell/program.h"

#include "shell/shell.h"

namespace tempbus {

Program::Program(Terminal& terminal, Clock& clock, PortOpener opener, FileSystem& file_system)
    : con(terminal, clock), files(file_system), open_port(std::move(opener)) {}

RunResult Program::run() {
  try {
    startup(*this);
  } catch (const OperationError& e) {
    // Before the port is open there is no recovery: the program ends.
    return RunResult{1, std::string("tempbus: ") + e.what()};
  } catch (const ProgramExit& e) {
    return RunResult{e.code, {}};
  }
  try {
    main_loop(*this);
  } catch (const ProgramExit& e) {
    port.reset();
    return RunResult{e.code, {}};
  }
  return {};
}

}  // namespace tempbus
