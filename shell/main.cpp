// tempbus: the operator console of a bus of temperature controller modules.
// Parses the command line, builds the real platform (terminal, clock, files,
// serial lines) and runs the program on it.
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/ncurses_terminal.h"
#include "platform/port_factory.h"
#include "platform/posix_file_system.h"
#include "platform/system_clock.h"
#include "program/program.h"
#include "shell/shell.h"
#include "sim/demo.h"

namespace {

using namespace tempbus;

constexpr std::string_view kUsage =
    "usage: tempbus [OPTION]...\n"
    "Operator console for a bus of temperature controller modules.\n"
    "\n"
    "  --com1 DEVICE  the line chosen as COM1 (default /dev/ttyS0)\n"
    "  --com2 DEVICE  the line chosen as COM2 (default /dev/ttyS1)\n"
    "                 DEVICE is a device path, or tcp:HOST:PORT for a TCP serial\n"
    "                 device server\n"
    "  --rs485        the kernel's RS-485 mode keys the transmitter\n"
    "  --no-cts       send without waiting for clear-to-send (adapters whose CTS\n"
    "                 line is not wired)\n"
    "  --demo         COM1 and COM2 lead to a simulated bus of 32 channels\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Keys: F1..F10 (or Esc and 1..9, 0), the cursor keys, Enter, Backspace.\n";

struct Options {
  std::string com1 = "/dev/ttyS0";
  std::string com2 = "/dev/ttyS1";
  bool rs485 = false;
  bool no_cts = false;
  bool demo = false;
};

int usage_error(const std::string& what) {
  std::cerr << "tempbus: " << what << "\nTry 'tempbus --help'.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--version") {
      std::cout << "tempbus " TEMPBUS_VERSION "\n";
      return 0;
    } else if (arg == "--com1") {
      if (!value(o.com1)) return usage_error("--com1 needs a DEVICE");
    } else if (arg == "--com2") {
      if (!value(o.com2)) return usage_error("--com2 needs a DEVICE");
    } else if (arg.rfind("--com1=", 0) == 0) {
      o.com1 = arg.substr(7);
    } else if (arg.rfind("--com2=", 0) == 0) {
      o.com2 = arg.substr(7);
    } else if (arg == "--rs485") {
      o.rs485 = true;
    } else if (arg == "--no-cts") {
      o.no_cts = true;
    } else if (arg == "--demo") {
      o.demo = true;
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }

  SystemClock clock;
  PosixFileSystem files;
  PortOpener open_port = [&](int port_number) -> std::unique_ptr<SerialPort> {
    if (o.demo) return make_demo_port(clock);
    return open_serial(port_number == 2 ? o.com2 : o.com1, PortOptions{o.rs485});
  };

  RunResult result;
  try {
    NcursesTerminal terminal;
    Program p(terminal, clock, open_port, files);
    p.link.wait_for_cts = !o.no_cts;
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
