// tempbus: the operator console of a bus of temperature controller modules.
// Reads the command line; runs a file job or serve, or builds the real
// platform (terminal, clock, files, serial lines) and runs the console on it,
// with the bridge to the plant network and the other faces of the gateway
// beside it when their options ask for them.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <exception>
#include <fstream>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/command_line.h"
#include "jobs/config_job.h"
#include "jobs/jobs.h"
#include "jobs/serve_job.h"
#include "jobs/standard_streams.h"
#include "link/frame_trace.h"
#include "platform/errors.h"
#include "platform/posix/fd_wait.h"
#include "platform/posix/ncurses_terminal.h"
#include "platform/posix/port_factory.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/signals.h"
#include "platform/posix/system_clock.h"
#include "program/program.h"
#include "shell/shell.h"
#include "sim/demo.h"

using namespace tempbus;

namespace {

std::string system_reason(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A job's data counts as delivered only once standard output has taken all
// of it: a full disk or a closed pipe is named and ends the job with 2.
int with_output_checked(int status, Language language) {
  errno = 0;
  std::ostream& out = standard_output();
  out.flush();
  bool failed = !out || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int err = errno;
  if (!failed && ::close(STDOUT_FILENO) != 0 && errno != EBADF) {
    failed = true;
    err = errno;
  }
  if (!failed) return status;
  if (err == 0) {
    // The write that failed was an earlier one, whose reason stdio does not
    // keep: one more byte asks the system again. The output is cut already.
    std::clearerr(stdout);
    std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0) err = errno;
  }
  std::ostream& error = standard_error();
  error << "tempbus: " << (language == Language::de ? "Standardausgabe" : "standard output");
  if (err != 0) error << ": " << system_reason(err);
  error << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine o;
  try {
    o = parse_command_line(std::vector<std::string>(argv + 1, argv + argc),
                           locale_language(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
    // The file is read, and its mistakes written, through streams: without
    // one the console builds none.
    if (!o.config_file.empty())
      if (const auto status = use_config_file(o, standard_error())) return *status;
    check_output_directories(o);
  } catch (const UsageError& e) {
    return report_usage_error(e, standard_error());
  }
  // A test hook: the end-to-end scripts shorten the pauses of shown texts.
  const double longest_pause = text_pause_from(std::getenv("TEMPBUS_TEXT_PAUSE"));
  PosixFileSystem files;
  if (!runs_on_platform(o)) return with_output_checked(*run_job(o, files, standard_output(), standard_error()), o.language);

  SystemClock clock;
  // The bridge's lines wait while the console owns the terminal they would
  // scribble over; stderr elsewhere (a file, the journal) gets them at once.
  ConsoleLog bridge_log(standard_error, ::isatty(STDERR_FILENO) == 1);
  try {
    prepare_faces(o);  // a mistake ends the program before the console starts
  } catch (const OperationError& e) {
    standard_error() << "tempbus: " << e.what() << '\n';
    return 2;
  }

  PortOpener open_port = [&](int port_number) -> std::unique_ptr<SerialPort> {
    if (o.demo) return make_demo_port(clock);
    return open_serial(port_number == 2 ? o.com2 : o.com1, PortOptions{o.rs485, true});
  };

  // The frame trace, of the console or a bus job; the name as given.
  std::optional<std::ofstream> trace_file;
  if (!o.trace_file.empty()) {
    errno = 0;
    trace_file.emplace(o.trace_file, std::ios::binary | std::ios::trunc);
    if (!*trace_file) {
      standard_error() << "tempbus: " << o.trace_file << ": " << (errno ? system_reason(errno) : "cannot be written") << '\n';
      return 2;
    }
  }
  std::ostream* trace = trace_file ? &*trace_file : nullptr;

  if (o.job == Job::serve) return serve_job(o, clock, standard_error(), trace);
  if (is_bus_job(o.job)) {
    if (ends_on_signal(o)) signals::install(nullptr);
    JobRuntime rt{clock, [&] { return open_port(1); }, files, standard_output(), standard_error(), ::isatty(STDERR_FILENO) == 1,
                  [] { return signals::terminating_signal() != 0; }, trace, wait_readable};
    return with_output_checked(run_bus_job(o, rt), o.language);
  }

  RunResult result;
  try {
    NcursesTerminal terminal;
    Program p(terminal, clock, open_port, files);
    p.core.link.wait_for_cts = !o.no_cts;
    give_startup_answers(o, p);
    p.core.link.echo = o.echo;
    p.core.link.pace = o.pace;
    std::optional<FrameTrace> frames;
    if (trace) {
      frames.emplace(*trace, clock.monotonic());
      p.core.on_frame = [&](const FrameEvent& e) { frames->frame(e); };
    }
    // The faces of the registry register their sources in the console's
    // loop; the bridge starts once the port chosen at start-up is open. An
    // address that cannot be had ends the console before its first screen.
    FacesSetup faces_setup = faces_setup_for(o);
    faces_setup.port_chosen_later = true;
    Faces faces(p.con.sources(), p.core, clock, faces_setup, bridge_log.sink());
    faces.start();
    p.longest_text_pause = longest_pause;
    result = run_program(p);
    faces.stop();
    if (frames) frames->summary(p.core.link.traffic);
  } catch (const OperationError& e) {  // no terminal to run on
    result = RunResult{1, std::string("tempbus: ") + e.what()};
  } catch (const std::exception& e) {
    result = RunResult{70, std::string("tempbus: internal error: ") + e.what()};
  }
  // The terminal is restored by now, so the messages land on the shell's screen.
  bridge_log.flush();
  if (!result.message.empty()) standard_error() << result.message << '\n';
  return result.exit_code;
}
