#include "jobs/serve_job.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

#include "busjobs/frame_trace.h"
#include "files/par_file.h"
#include "gateway/serve.h"
#include "platform/errors.h"
#include "platform/port_factory.h"
#include "sim/demo.h"

namespace tempbus {

BridgeOptions bridge_options_for(const CommandLine& line, const std::string& device) {
  const MqttOptions& m = line.mqtt;
  BridgeOptions o = bridge_options(BridgeArguments{m.url, m.ca_file, m.auth_file, m.bus_id, m.discovery, m.write},
                                   default_bus_id(device, line.demo));
  o.line = BridgeLine{line.demo ? "demo" : device, "tick", line.echo, line.rs485};
  o.version = TEMPBUS_VERSION;
  return o;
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
    std::string name = r.name;
    const auto first = name.find_first_not_of(' ');
    name = first == std::string::npos ? "" : name.substr(first);
    if (name.empty()) continue;
    if (name.size() > 8) name = name.substr(name.size() - 8);
    names[static_cast<std::size_t>(c)] = std::string(8 - name.size(), ' ') + name;
  }
  if (in.bad()) throw OperationError("names file " + path + ": cannot be read");
  return names;
}

void apply_names(const ChannelNames& names, State& st) {
  for (std::size_t c = 1; c < names.size(); ++c)
    if (names[c]) st.chan_name[c] = *names[c];
}

int serve_job(const CommandLine& line, Clock& clock, std::ostream& err, std::ostream* trace) {
  const auto log = [&err](const std::string& text) { err << text << '\n' << std::flush; };
  ServeSetup setup;
  setup.device = line.demo ? "the simulated bus" : line.com1;
  setup.channels = line.channels;
  setup.language = line.language;
  setup.wait_for_cts = !line.no_cts;
  setup.echo = line.echo;
  // After a loss the line is opened again while the bridge goes on; a TCP
  // line then connects in the background.
  setup.open_port = [&line, &clock](int) -> std::unique_ptr<SerialPort> {
    if (line.demo) return make_demo_port(clock);
    return open_serial(line.com1, PortOptions{line.rs485, true});
  };
  try {
    setup.bridge = bridge_options_for(line, line.com1);
    if (!line.mqtt.names_file.empty()) {
      const ChannelNames names = names_from_file(line.mqtt.names_file);
      setup.prepare = [names](Core& core) { apply_names(names, core.st); };
    }
  } catch (const OperationError& e) {
    err << "tempbus: " << e.what() << '\n';
    return 2;
  }
  std::unique_ptr<SerialPort> port;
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
    // The client could not be set up (a CA file that cannot be read).
    err << "tempbus: " << e.what() << '\n';
    return 2;
  }
}

ConsoleGateway::ConsoleGateway(Core& core, Clock& clock, const CommandLine& line, Bridge::LogSink log)
    : core_(core), clock_(clock), line_(line), log_(std::move(log)) {}

void ConsoleGateway::service() {
  if (!gateway_ && !failed_ && core_.port) {
    try {
      // The start-up dialogue has set the names; the file's replace them once.
      if (!line_.mqtt.names_file.empty()) apply_names(names_from_file(line_.mqtt.names_file), core_.st);
      gateway_.emplace(core_, clock_, bridge_options_for(line_, core_.st.port == 2 ? line_.com2 : line_.com1), log_);
      gateway_->start();
    } catch (const OperationError& e) {
      // The console goes on without the bridge; the reason is kept for stderr.
      failed_ = true;
      log_(std::string("mqtt: ") + e.what());
    }
  }
  if (gateway_) gateway_->service();
}

double ConsoleGateway::next_due() const { return gateway_ ? gateway_->next_due() : clock_.monotonic() + 1; }

void ConsoleGateway::stop() {
  if (gateway_) gateway_->bridge().stop();
}

Bridge::LogSink ConsoleLog::sink() {
  return [this](const std::string& line) {
    if (!keep_) {
      err_ << line << '\n' << std::flush;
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
  if (dropped_ > 0) err_ << "tempbus: " << dropped_ << " earlier lines of the bridge were not kept\n";
  for (const std::string& line : lines_) err_ << line << '\n';
  lines_.clear();
  dropped_ = 0;
}

}  // namespace tempbus
