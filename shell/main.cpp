// tempbus: the operator console of a bus of temperature controller modules.
// Reads the command line; runs a file job, or builds the real platform
// (terminal, clock, files, serial lines) and runs the console on it.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/command_line.h"
#include "jobs/jobs.h"
#include "platform/errors.h"
#include "platform/ncurses_terminal.h"
#include "platform/port_factory.h"
#include "platform/posix_file_system.h"
#include "platform/system_clock.h"
#include "program/program.h"
#include "shell/shell.h"
#include "sim/demo.h"

using namespace tempbus;

int main(int argc, char** argv) {
  CommandLine o;
  try {
    o = parse_command_line(std::vector<std::string>(argv + 1, argv + argc),
                           locale_language(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
    check_output_directories(o);
  } catch (const UsageError& e) {
    return report_usage_error(e, std::cerr);
  }
  PosixFileSystem files;
  if (const auto status = run_job(o, files, std::cout, std::cerr)) return *status;

  SystemClock clock;
  PortOpener open_port = [&](int port_number) -> std::unique_ptr<SerialPort> {
    if (o.demo) return make_demo_port(clock);
    return open_serial(port_number == 2 ? o.com2 : o.com1, PortOptions{o.rs485, true});
  };

  RunResult result;
  try {
    NcursesTerminal terminal;
    Program p(terminal, clock, open_port, files);
    p.link.wait_for_cts = !o.no_cts;
    p.link.echo = o.echo;
    result = run_program(p);
  } catch (const OperationError& e) {  // no terminal to run on
    result = RunResult{1, std::string("tempbus: ") + e.what()};
  } catch (const std::exception& e) {
    result = RunResult{70, std::string("tempbus: internal error: ") + e.what()};
  }
  // The terminal is restored by now, so the message lands on the shell's screen.
  if (!result.message.empty()) std::cerr << result.message << '\n';
  return result.exit_code;
}
