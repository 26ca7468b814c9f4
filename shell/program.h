#pragma once
// One Program owns the state, the console and the link; every subsystem works
// on it by reference, so several programs can run side by side in tests.
#include <memory>
#include <string>

#include "console/console.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/serial_port.h"
#include "platform/terminal.h"
#include "state/state.h"

namespace tempbus {

struct RunResult {
  int exit_code = 0;
  std::string message;  // for stderr, after the terminal is restored
};

class Program {
 public:
  Program(Terminal& terminal, Clock& clock, PortOpener open_port, FileSystem& files);

  // Start-up dialogue, then the main loop until F10 or a terminating signal.
  RunResult run();

  State st;
  Console con;
  LinkState link;
  std::unique_ptr<SerialPort> port;  // open from the end of start-up on
  FileSystem& files;
  PortOpener open_port;
};

}  // namespace tempbus
