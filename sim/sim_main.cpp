// tempbus-sim: a simulated controller bus served on a pseudo-terminal or a TCP
// port, so that tempbus talks to it as to a real bus. The line keeps the time
// of a real one: a frame from the PC counts as arrived when its last
// character would have (one character per 10 bits at the baud rate), and a
// reply starts a turnaround later and leaves at the same speed.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/line_server.h"
#include "platform/posix/signals.h"
#include "platform/posix/system_clock.h"
#include "sim/bus.h"

namespace {

using namespace tempbus;

constexpr const char* kUsage =
    "usage: tempbus-sim [OPTION]...\n"
    "Serves a simulated bus of temperature controller modules on a pseudo-terminal\n"
    "(default; its path is printed) or on a TCP port.\n"
    "\n"
    "  --channels N       channels 1..N answer (default 32; the rest are absent)\n"
    "  --seed N           seed of the simulation (default 1)\n"
    "  --fault CH:MODE    make channel CH misbehave; MODE is absent, silent,\n"
    "                     corrupt (bad checksum), late (answers after the next\n"
    "                     request), noisy (garbage bytes), sensor (failed sensor)\n"
    "                     or deaf (answers requests, ignores every write);\n"
    "                     may be given several times\n"
    "  --baud N           the line's speed: one character per 10 bits at N baud\n"
    "                     (default 2400)\n"
    "  --turnaround MS    a controller's reply starts MS milliseconds after the\n"
    "                     last character of the request (default 20)\n"
    "  --tcp PORT         serve on TCP PORT instead of a pseudo-terminal\n"
    "  --bind ADDRESS     address to listen on with --tcp (default 127.0.0.1)\n"
    "  --link PATH        also make PATH a symbolic link to the pseudo-terminal\n"
    "                     (PATH must not exist; the link is removed on exit)\n"
    "  --log FILE         log every frame received and every reply sent\n"
    "  --help             show this text\n";

constexpr std::size_t kWriteBatch = 4;

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "tempbus-sim: " << what << '\n';
  std::exit(1);
}

// Frames in the log: printable characters as they are, the rest as <hex>.
std::string shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

struct Options {
  SimBus::Options bus;
  std::vector<std::pair<int, SimFault>> faults;
  int tcp_port = -1;
  std::string bind_address = "127.0.0.1";
  std::string link;
  std::string log;
};

int number(const std::string& text, const char* what, long most = 65535) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 0 || v > most) fail(std::string("bad ") + what + " '" + text + "'");
  return static_cast<int>(v);
}

Options parse(int argc, char** argv) {
  Options o;
  // Every reply starts the same turnaround after its request.
  o.bus.min_delay = o.bus.max_delay = 0.020;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--channels") {
      o.bus.channels = number(value(), "channel count");
      if (o.bus.channels < 1 || o.bus.channels > 32) fail("--channels takes 1..32");
    } else if (arg == "--seed") {
      o.bus.seed = static_cast<uint32_t>(number(value(), "seed"));
    } else if (arg == "--fault") {
      const std::string v = value();
      const auto colon = v.find(':');
      SimFault fault{};
      if (colon == std::string::npos || !parse_sim_fault(v.substr(colon + 1), fault))
        fail("--fault takes CH:MODE, e.g. 3:silent");
      const int ch = number(v.substr(0, colon), "channel");
      if (ch < 1 || ch > 32) fail("--fault channel must be 1..32");
      o.faults.emplace_back(ch, fault);
    } else if (arg == "--baud") {
      const int baud = number(value(), "baud rate", 115200);
      if (baud < 300 || baud > 115200) fail("--baud takes 300..115200");
      o.bus.char_time = 10.0 / baud;
    } else if (arg == "--turnaround") {
      const int ms = number(value(), "turnaround");
      if (ms > 10000) fail("--turnaround takes 0..10000 milliseconds");
      o.bus.min_delay = o.bus.max_delay = ms / 1000.0;
    } else if (arg == "--tcp") {
      o.tcp_port = number(value(), "port");
    } else if (arg == "--bind") {
      o.bind_address = value();
    } else if (arg == "--link") {
      o.link = value();
    } else if (arg == "--log") {
      o.log = value();
    } else {
      fail("unknown option '" + arg + "' (try --help)");
    }
  }
  return o;
}

// Serves the bus on the line until a terminating signal.
void serve(const Options& o, SimBus& bus, std::ofstream& log) {
  SystemClock clock;
  std::unique_ptr<LineServer> line =
      o.tcp_port >= 0 ? LineServer::tcp(o.bind_address, o.tcp_port) : LineServer::pseudo_terminal(o.link);
  std::cout << "tempbus-sim: bus on " << line->name() << std::endl;

  const double origin = clock.monotonic();
  if (log) {
    // The wall clock at time 0.000 of the log, for tools that match it with others.
    const double epoch = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    char text[64];
    std::snprintf(text, sizeof text, "0.000 start %.6f\n", epoch);
    log << text << std::flush;
  }
  const double char_time = o.bus.char_time;
  // When the last character from the PC is through the line: a frame written
  // to a pseudo-terminal or a socket arrives at once, but on the wire it takes
  // its characters' time.
  double incoming_end = 0;
  struct Outgoing {
    double at;
    char byte;
  };
  std::deque<Outgoing> outgoing;

  while (signals::terminating_signal() == 0) {
    const double now = clock.monotonic();
    // Bytes whose time on the line has come.
    std::string due;
    while (!outgoing.empty() && outgoing.front().at <= now) {
      due += outgoing.front().byte;
      outgoing.pop_front();
    }
    if (!due.empty()) line->put(due);
    if (line->take_hangup()) outgoing.clear();

    int timeout_ms = 1000;
    if (!outgoing.empty()) {
      // Wake when a few characters are due rather than for each one: the
      // line still runs at its speed, in steps of four characters.
      const std::size_t batch = std::min<std::size_t>(outgoing.size(), kWriteBatch) - 1;
      const double wait = outgoing[batch].at - clock.monotonic();
      timeout_ms = wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
    }
    pollfd pfd[2] = {{line->wait_fd(), POLLIN, 0}, {signals::wake_fd(), POLLIN, 0}};
    const int ready = ::poll(pfd, pfd[1].fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw OperationError(std::string("poll: ") + std::strerror(errno));
    }
    signals::drain();
    if ((pfd[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;

    const std::string input = line->take_input();
    if (line->take_hangup()) outgoing.clear();
    if (input.empty()) continue;
    incoming_end = std::max(clock.monotonic(), incoming_end) + static_cast<double>(input.size()) * char_time;
    const double arrived = incoming_end;
    const std::vector<SimBus::Reply> replies = bus.receive(input, arrived);
    auto stamp = [&](double t) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", t - origin);
      return std::string(text);
    };
    if (log) {
      for (const SimBus::Event& e : bus.events) log << stamp(e.time) << " rx " << shown(e.frame) << " : " << e.outcome << '\n';
      bus.events.clear();
    }
    for (const SimBus::Reply& r : replies) {
      double at = std::max(r.start, outgoing.empty() ? 0.0 : outgoing.back().at);
      if (log) log << stamp(at) << " tx " << shown(r.bytes) << '\n';
      for (char b : r.bytes) {
        at += char_time;
        outgoing.push_back({at, b});
      }
    }
    if (log) log.flush();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  SimBus bus(o.bus);
  for (const auto& [ch, fault] : o.faults) bus.set_fault(ch, fault);
  bus.keep_events = !o.log.empty();

  std::ofstream log;
  if (!o.log.empty()) {
    log.open(o.log, std::ios::app);
    if (!log) fail("cannot write " + o.log);
  }

  // SIGINT, SIGTERM and SIGHUP end the simulator; a client that goes away
  // must not kill it with SIGPIPE.
  signals::install(nullptr);
  try {
    serve(o, bus, log);
  } catch (const OperationError& e) {
    fail(e.what());
  }
  return 0;
}
