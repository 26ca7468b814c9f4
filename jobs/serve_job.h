#pragma once
// The bridge to the plant network as the command line asks for it: `serve`
// (no terminal) and `--mqtt URL` beside the console.
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

#include "gateway/faces.h"
#include "jobs/command_line.h"
#include "platform/clock.h"

namespace tempbus {

// Loads the module of each face that runs and checks what the face reads
// from outside for COM1's line, before the program begins (the bridge's CA
// file and credentials). Throws OperationError (a module missing, a
// credentials file others may read, a bad CA file name...).
void prepare_faces(const CommandLine& line);

// The faces as their options and sections ask for them; the bus named as the
// bridge names it.
FacesSetup faces_setup_for(const CommandLine& line);
// The bus's name: a face's (the bridge's --mqtt-id), else the device's.
std::string bus_name(const CommandLine& line);
// The channel names of a parameter file (--names), 8 characters right-aligned
// as the table holds them, by channel; empty for a line that is not a whole
// record. Throws OperationError when the file cannot be read.
using ChannelNames = std::array<std::optional<std::string>, kChannelRows>;
ChannelNames names_from_file(const std::string& path);
void apply_names(const ChannelNames& names, State& st);

// `tempbus serve`: opens COM1's device (or the simulated bus), polls and
// bridges it until SIGTERM. Log lines and failures go to `err`. Exit status:
// 0 stopped by a signal, 2 the bridge's options are refused (a credentials
// file others may read) or a server's address cannot be had, 3 the line
// cannot be opened.
// With `trace`, every frame and the counts at the end go there.
int serve_job(const CommandLine& line, Clock& clock, std::ostream& err, std::ostream* trace);

// The bridge's log lines beside the console: written to `err` at once, or,
// while the console owns the terminal that `err` leads to, kept (the latest
// kKept of them) until flush(). Given as a function, `err` is asked for
// only when there is a line to write.
class ConsoleLog {
 public:
  static constexpr std::size_t kKept = 500;
  using Stream = std::function<std::ostream&()>;
  ConsoleLog(Stream err, bool keep) : err_(std::move(err)), keep_(keep) {}
  ConsoleLog(std::ostream& err, bool keep) : ConsoleLog([&err]() -> std::ostream& { return err; }, keep) {}
  Faces::LogSink sink();
  void flush();

 private:
  Stream err_;
  bool keep_;
  std::deque<std::string> lines_;
  std::size_t dropped_ = 0;
};

}  // namespace tempbus
