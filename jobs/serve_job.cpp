#include "jobs/serve_job.h"

#include <chrono>
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

#include "records/par_file.h"
#include "gateway/face_modules.h"
#include "gateway/face_registry.h"
#include "gateway/serve.h"
#include "jobs/config_job.h"
#include "jobs/jobs.h"
#include "platform/device_address.h"
#include "platform/posix/signals.h"
#include "link/frame_trace.h"
#include "platform/errors.h"
#include "platform/posix/port_factory.h"
#include "sim/demo.h"

namespace tempbus {

namespace {

// The line for the port chosen (serve's is COM1's), as the faces describe it.
FaceLineFor line_for(const CommandLine& line) {
  return [device1 = line.com1, device2 = line.com2, demo = line.demo, pace = std::string(pace_name(line.pace.pace)),
          echo = line.echo, rs485 = line.rs485](ComPort port) {
    const std::string& device = port == ComPort::com2 ? device2 : device1;
    return FaceLine{demo ? "demo" : device, default_bus_id(device, demo), pace, echo, rs485};
  };
}

}  // namespace

void prepare_faces(const CommandLine& line) {
  const FaceLine com1 = line_for(line)(ComPort::com1);
  // Each face that runs has its module loaded here, before the program
  // begins, so a missing one is named at once.
  for (const FaceDescriptor* face : face_registry()) {
    if (!face->runs || !face->runs(line.faces)) continue;
    const FaceModule& module = face_module(*face);
    if (module.prepare) module.prepare(line.faces, com1);
  }
}

ChannelNames names_from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OperationError("names file " + path + ": " + std::strerror(errno));
  ChannelNames names{};
  std::string line;
  for (int c = 1; c < kChannelRows && std::getline(in, line); ++c) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const LoadedRecord r = parse_line(line);
    if (r.fault != LoadedRecord::Fault::none) continue;
    if (trim_blanks(r.name).empty()) continue;
    names[static_cast<std::size_t>(c)] = table_name(r.name);
  }
  if (in.bad()) throw OperationError("names file " + path + ": cannot be read");
  return names;
}

void apply_names(const ChannelNames& names, State& st) {
  for (std::size_t c = 1; c < names.size(); ++c)
    if (names[c]) st.chan_name[c] = *names[c];
}

std::string bus_name(const CommandLine& line) {
  for (const FaceDescriptor* face : face_registry()) {
    if (!face->bus_id) continue;
    if (std::string id = face->bus_id(line.faces); !id.empty()) return id;
  }
  return default_bus_id(line.com1, line.demo);
}

FacesSetup faces_setup_for(const CommandLine& line) {
  FacesSetup f;
  f.settings = line.faces;
  f.bus = bus_name(line);
  f.version = TEMPBUS_VERSION;
  f.line_for = line_for(line);
  return f;
}

namespace {

// What of the settings cannot change while serve runs: the line, the bus, and
// what each face says of its own (the broker's connection, the servers'
// listeners). Each one changed is named.
std::vector<std::string> needs_restart(const CommandLine& a, const CommandLine& b) {
  std::vector<std::string> changed;
  if (a.com1 != b.com1 || a.rs485 != b.rs485 || a.echo != b.echo || a.no_cts != b.no_cts) changed.push_back("the line");
  if (a.channels != b.channels) changed.push_back("the number of channels");
  // The exchange under way belongs to one pace; its numbers are not.
  if (a.pace.pace != b.pace.pace) changed.push_back("the pace of the poll cycle");
  // Each face names what of it cannot change while it runs (its listener,
  // its broker).
  for (const FaceDescriptor* face : face_registry()) {
    if (face->needs_restart)
      face->needs_restart(a.faces, b.faces, default_bus_id(a.com1, a.demo), default_bus_id(b.com1, b.demo), changed);
  }
  return changed;
}

// SIGHUP: the configuration file read again. Names, scales, units, publish,
// what each face's descriptor says a reload may change (the bridge's
// discovery and write switches and deadband, a server's write switch) and
// the reply time-out, gap and parameter
// share of line pace take effect at once (the link reads them as each exchange
// begins, so the one under way keeps its own time-out); what needs a
// restart is named and left as it runs; a file that no longer checks, or that
// a fresh start would refuse, changes nothing.
void reload(CommandLine& running, Server& server, const LogSink& log) {
  const ConfigRead read = load_config(running.config_file);
  if (!read.ok()) {
    log("config: " + running.config_file + " has mistakes; the running settings stay:");
    std::string text = problems_text(read);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      log("config: " + text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return;
  }
  CommandLine next = running;
  merge_config(next, read.config);
  // A file that a fresh start would refuse (no face left to serve, a lone
  // face's companion option without the face) changes nothing either.
  try {
    check_command_line(next);
  } catch (const UsageError& e) {
    log("config: " + running.config_file + ": " + e.what() + "; the running settings stay");
    return;
  }
  for (const std::string& what : needs_restart(running, next))
    log("config: " + what + " changed in " + running.config_file + "; it takes effect at the next start");
  running.config = read.config;
  for (const FaceDescriptor* face : face_registry())
    if (face->reloaded) face->reloaded(running.faces, next.faces);
  running.pace.reply_timeout = next.pace.reply_timeout;
  running.pace.gap = next.pace.gap;
  running.pace.param_every = next.pace.param_every;
  Core& core = server.core();
  core.link.pace = running.pace;
  apply_channels(read.config, core.st, core.settings);
  // Each running face takes what changed of its settings.
  for (const FaceDescriptor* face : face_registry()) {
    const auto settings = running.faces.find(face->name);
    if (settings == running.faces.end()) continue;
    if (RunningFace* f = server.faces().face(face->name)) f->reload(settings->second);
  }
  log("config: reloaded " + running.config_file);
}

// A device that is not there yet (an adapter still being found at boot) is
// waited for, at most `seconds`. False when a signal ended the wait.
bool wait_for_device(const std::string& device, double seconds, const LogSink& log) {
  if (seconds <= 0 || parse_device(device).kind != DeviceAddress::Kind::path) return true;
  std::error_code ec;
  if (std::filesystem::exists(device, ec)) return true;
  log("serve: waiting up to " + std::to_string(static_cast<long>(seconds)) + " s for " + device);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!std::filesystem::exists(device, ec) && std::chrono::steady_clock::now() < until) {
    if (signals::terminating_signal() != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

}  // namespace

int serve_job(const CommandLine& line, Clock& clock, std::ostream& err, std::ostream* trace) {
  const auto log = [&err](const std::string& text) { err << text << '\n' << std::flush; };
  CommandLine running = line;
  ServeSetup setup;
  setup.configure = channel_configuration(line);
  if (!line.config_file.empty()) setup.on_hangup = [&running, &log](Server& server) { reload(running, server, log); };
  setup.device = line.demo ? "the simulated bus" : line.com1;
  setup.channels = line.channels;
  setup.language = line.language;
  setup.wait_for_cts = !line.no_cts;
  setup.echo = line.echo;
  setup.pace = line.pace;
  // After a loss the line is opened again while the bridge goes on; a TCP
  // line then connects in the background.
  setup.open_port = [&line, &clock](int) -> std::unique_ptr<SerialPort> {
    if (line.demo) return make_demo_port(clock);
    return open_serial(line.com1, PortOptions{line.rs485, true});
  };
  setup.faces = faces_setup_for(line);
  try {
    prepare_faces(line);
  } catch (const OperationError& e) {
    err << "tempbus: " << e.what() << '\n';
    return 2;
  }
  std::unique_ptr<SerialPort> port;
  signals::install(nullptr);
  if (!line.demo && !wait_for_device(line.com1, line.wait_device_seconds, log)) return 0;
  try {
    port = line.demo ? make_demo_port(clock) : open_serial(line.com1, PortOptions{line.rs485});
  } catch (const OperationError& e) {
    err << "tempbus: " << e.what() << '\n';
    return 3;
  }
  std::optional<FrameTrace> frames;
  if (trace) {
    frames.emplace(*trace, clock.monotonic());
    setup.on_frame = [&frames](const FrameEvent& e) { frames->frame(e); };
    setup.on_stop = [&frames](const LinkTraffic& traffic) { frames->summary(traffic); };
  }
  try {
    return serve(clock, std::move(port), setup, log);
  } catch (const OperationError& e) {
    // The client could not be set up (a CA file that cannot be read), or a
    // server's address cannot be had (in use, not this machine's).
    err << "tempbus: " << e.what() << '\n';
    return 2;
  }
}

Faces::LogSink ConsoleLog::sink() {
  return [this](const std::string& line) {
    if (!keep_) {
      err_() << line << '\n' << std::flush;
      return;
    }
    lines_.push_back(line);
    if (lines_.size() > kKept) {
      lines_.pop_front();
      ++dropped_;
    }
  };
}

void ConsoleLog::flush() {
  if (dropped_ > 0) err_() << "tempbus: " << dropped_ << " earlier lines of the bridge were not kept\n";
  for (const std::string& line : lines_) err_() << line << '\n';
  lines_.clear();
  dropped_ = 0;
}

}  // namespace tempbus
