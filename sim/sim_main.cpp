// tempbus-sim: a simulated controller bus served on a pseudo-terminal or a TCP
// port, so that tempbus talks to it as to a real bus. Replies leave at 2400
// baud, one character every 1/240 s.
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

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
    "                     request), noisy (garbage bytes) or sensor (failed sensor);\n"
    "                     may be given several times\n"
    "  --tcp PORT         serve on TCP PORT instead of a pseudo-terminal\n"
    "  --bind ADDRESS     address to listen on with --tcp (default 127.0.0.1)\n"
    "  --link PATH        also make PATH a symbolic link to the pseudo-terminal\n"
    "                     (PATH must not exist; the link is removed on exit)\n"
    "  --log FILE         log every frame received and every reply sent\n"
    "  --help             show this text\n";

constexpr std::size_t kWriteBatch = 4;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

double monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "tempbus-sim: " << what << '\n';
  std::exit(1);
}

[[noreturn]] void fail_errno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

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

int number(const std::string& text, const char* what) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 0 || v > 65535) fail(std::string("bad ") + what + " '" + text + "'");
  return static_cast<int>(v);
}

Options parse(int argc, char** argv) {
  Options o;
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

// The pseudo-terminal: the simulator holds the master and keeps one slave
// descriptor open itself, so that the master stays usable while no program
// has the line open.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
};

Pty open_pty() {
  Pty p;
  p.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (p.master < 0) fail_errno("posix_openpt");
  if (grantpt(p.master) != 0 || unlockpt(p.master) != 0) fail_errno("grantpt/unlockpt");
  const char* name = ptsname(p.master);
  if (!name) fail_errno("ptsname");
  p.path = name;
  p.slave = open(name, O_RDWR | O_NOCTTY);
  if (p.slave < 0) fail_errno(p.path);
  termios t{};
  if (tcgetattr(p.slave, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    tcsetattr(p.slave, TCSANOW, &t);
  }
  fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
  return p;
}

// Removes the link only while it still points at this simulator's
// pseudo-terminal: someone may have put another file there meanwhile.
void remove_own_link(const std::string& link, const std::string& target) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) unlink(link.c_str());
}

int open_listener(const Options& o) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail_errno("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(o.tcp_port));
  if (inet_pton(AF_INET, o.bind_address.c_str(), &addr.sin_addr) != 1) fail("bad address " + o.bind_address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    fail_errno("bind " + o.bind_address + ":" + std::to_string(o.tcp_port));
  if (listen(fd, 1) != 0) fail_errno("listen");
  return fd;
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

  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Pty pty;
  int listener = -1;
  int line = -1;  // the descriptor bytes travel on
  if (o.tcp_port >= 0) {
    listener = open_listener(o);
    std::cout << "tempbus-sim: bus on tcp:" << o.bind_address << ":" << o.tcp_port << std::endl;
  } else {
    pty = open_pty();
    line = pty.master;
    if (!o.link.empty()) {
      // Never replaces what is there: a file of the user's, or the link of
      // another simulator that is still running.
      if (symlink(pty.path.c_str(), o.link.c_str()) != 0) {
        if (errno == EEXIST) fail(o.link + " already exists; give --link a path that does not exist yet");
        fail_errno("symlink " + o.link);
      }
    }
    std::cout << "tempbus-sim: bus on " << pty.path << std::endl;
  }

  const double origin = monotonic();
  struct Outgoing {
    double at;
    char byte;
  };
  std::deque<Outgoing> outgoing;

  while (!g_stop) {
    const double now = monotonic();
    // Bytes whose time on the line has come.
    std::string due;
    while (!outgoing.empty() && outgoing.front().at <= now) {
      due += outgoing.front().byte;
      outgoing.pop_front();
    }
    if (!due.empty() && line >= 0) {
      if (write(line, due.data(), due.size()) < 0 && errno != EAGAIN && errno != EINTR) {
        if (listener >= 0) {
          close(line);
          line = -1;
        }
      }
    }

    int timeout_ms = 1000;
    if (!outgoing.empty()) {
      // Wake when a few characters are due rather than for each one: the
      // line still runs at 2400 baud, in steps of about 17 ms.
      const std::size_t batch = std::min<std::size_t>(outgoing.size(), kWriteBatch) - 1;
      const double wait = outgoing[batch].at - monotonic();
      timeout_ms = wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
    }
    pollfd pfd{};
    pfd.fd = line >= 0 ? line : listener;
    pfd.events = POLLIN;
    const int ready = poll(&pfd, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail_errno("poll");
    }
    if (ready == 0) continue;

    if (line < 0) {  // a TCP client connects
      line = accept(listener, nullptr, nullptr);
      if (line >= 0) fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
      continue;
    }
    char buf[512];
    const ssize_t n = read(line, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (listener >= 0) {  // the client went away; wait for the next one
        close(line);
        line = -1;
        outgoing.clear();
        continue;
      }
      if (n < 0 && errno == EIO) {  // no program on the line at the moment
        usleep(100000);
        continue;
      }
      continue;
    }
    const double arrived = monotonic();
    const std::vector<SimBus::Reply> replies =
        bus.receive(std::string(buf, static_cast<std::size_t>(n)), arrived);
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
        at += kCharTime;
        outgoing.push_back({at, b});
      }
    }
    if (log) log.flush();
  }

  if (!o.link.empty() && o.tcp_port < 0) remove_own_link(o.link, pty.path);
  return 0;
}
