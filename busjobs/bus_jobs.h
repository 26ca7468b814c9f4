#pragma once
// The jobs that work the bus without a screen: `scan` reads every controller
// into a parameter file, `load` compares a file with the bus or writes it,
// `log` writes the process values as CSV rows. They run the core's own bus
// scan, file records and poll cycle on a clock-paced core, so what they write
// and send is what the console's F7, F6 and poll cycle write and send.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "link/pace.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/serial_port.h"
#include "state/state.h"

namespace tempbus {

struct Core;

// Exit statuses of the bus jobs.
inline constexpr int kJobDone = 0;
inline constexpr int kJobShort = 1;      // a channel did not answer, would change, or was not verified
inline constexpr int kJobBadInput = 2;   // a file that cannot be read or written
inline constexpr int kJobLineFailed = 3; // the line could not be opened or failed
inline constexpr int kJobWaitFailed = 70; // the wait for the line failed: an internal error

// What every bus job is given by the command line.
struct BusOptions {
  Language language = Language::en;
  int channels = 32;  // channels 1..channels are asked
  bool no_cts = false;
  bool echo = false;  // the line hands back every frame sent
  std::string line;   // the line as given, for messages; the port's own name when it has one
  // Runs once the core is set up: channel names and publishing settings of a
  // configuration file.
  std::function<void(Core&)> configure;
  PaceSettings pace;  // how log paces the poll cycle
};

struct ScanOptions {
  BusOptions bus;
  std::string output;  // as typed; ".par" is added when missing, empty: data.par
};

struct LoadOptions {
  BusOptions bus;
  std::string file;
  bool transmit = false;
  double wait_seconds = 60;
};

// The header of the log's CSV rows, its columns in order.
inline constexpr std::string_view kLogColumns =
    "time,channel,name,x,w,y,alarm_low,alarm_high,sensor_error,mark,quality,age_s";

struct LogOptions {
  BusOptions bus;
  std::string output;  // CSV file, appended to; empty or "-": `out`
  double interval_seconds = 10;
  long count = 0;  // rounds; 0: until stopped
};

// The world a job runs in.
struct JobRuntime {
  Clock& clock;
  std::function<std::unique_ptr<SerialPort>()> open_port;  // throws OperationError
  FileSystem& files;
  std::ostream& out;  // the job's data: load's lines, log's rows without -o
  std::ostream& err;  // progress and failures
  bool live_progress = false;    // err is a terminal: one bar redrawn in place
  std::function<bool()> stop;    // true once the job is asked to end
  std::ostream* trace = nullptr; // the frame trace, when asked for
  // Sleeps at most the seconds given on the line's descriptor while a reply
  // is awaited; empty: plain sleeps (a line without a descriptor).
  std::function<void(int fd, double seconds)> wait_line;
};

int run_scan(const ScanOptions& options, JobRuntime& rt);
int run_load(const LoadOptions& options, JobRuntime& rt);
int run_log(const LogOptions& options, JobRuntime& rt);

// The parameter file scan writes for `-o`: ".par" added unless the name ends
// in it, "data.par" for none.
std::string scan_file_name(const std::string& output);

}  // namespace tempbus
