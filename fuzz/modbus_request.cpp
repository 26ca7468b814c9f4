// The Modbus-TCP server on arbitrary bytes from a client: never a fault nor a
// leak; every answer it sends is a whole frame; a write stores only values
// within the limits of their lines, nothing to a channel not published, and
// nothing at all while writes are off; the client is gone once it hangs up.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "check.h"
#include "link/core.h"
#include "link/remote_set.h"
#include "modbus/modbus_server.h"
#include "platform/posix/fd_wait.h"

using namespace tempbus;

namespace {

struct StillClock : Clock {
  double monotonic() override { return now; }
  WallTime wall() override { return WallTime{2026, 12, 21, 10, 0, 0, 0}; }
  double now = 100;
};

struct Gateway {
  explicit Gateway(bool write) {
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, 8});
    // Channels 1..4 hold a parameter set, so writes to them get as far as the limits.
    for (int ch = 1; ch <= 4; ++ch) {
      core.st.par(ch, kColG4) = 10;
      core.st.par(ch, kColW) = 200;
    }
    // Channel 4 holds a parameter set but is off the network: no write reaches it.
    core.settings[4].publish = false;
    ModbusOptions o;
    o.listen = ListenAddress{"127.0.0.1", 0};
    o.write = write;
    server = std::make_unique<ModbusServer>(core, clock, o, nullptr, "1.0.0", loop);
  }
  StillClock clock;
  Core core;
  EventLoop loop;
  std::unique_ptr<ModbusServer> server;
};

// What the server sent: whole Modbus-TCP frames, one after another.
bool whole_frames(const std::string& out) {
  std::size_t at = 0;
  while (at < out.size()) {
    if (out.size() - at < 9) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(out.data() + at);
    const std::size_t length = static_cast<std::size_t>(b[4] << 8 | b[5]);
    if (b[2] != 0 || b[3] != 0 || length < 3 || out.size() - at < 6 + length) return false;
    at += 6 + length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Gateway writing(true);
  static Gateway reading(false);
  if (size == 0) return 0;
  Gateway& g = (data[0] & 1) ? writing : reading;
  ++data;
  --size;
  if (size > 4096) size = 4096;
  ParTable before = g.core.st.par;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  g.server->adopt(fds[0], "fuzz");
  FUZZ_REQUIRE(g.server->clients() == 1);
  std::string out;
  char buf[4096];
  const auto drain = [&] {
    ssize_t n;
    while ((n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<std::size_t>(n));
  };
  // In pieces, as a network delivers them.
  for (std::size_t at = 0; at < size && g.server->clients() == 1;) {
    const std::size_t piece = std::min<std::size_t>(size - at, 1 + data[at] % 97);
    if (::send(fds[1], data + at, piece, MSG_NOSIGNAL) < 0) break;
    at += piece;
    wait_on(&g.loop, 0);  // the client's bytes, as the loop hands them over
    drain();
  }
  ::close(fds[1]);
  for (int i = 0; i < 8 && g.server->clients() > 0; ++i) wait_on(&g.loop, 0);
  FUZZ_REQUIRE(g.server->clients() == 0);
  FUZZ_REQUIRE(whole_frames(out));

  for (int ch = 1; ch <= kMaxChannels; ++ch) {
    for (const SetCode& c : kSetCodes) {
      const int16_t now = g.core.st.par(ch, c.column);
      if (now == before(ch, c.column)) continue;
      FUZZ_REQUIRE(&g == &writing);
      FUZZ_REQUIRE(ch <= 3);
      FUZZ_REQUIRE(now >= 0 && now <= 4095);
    }
    for (int col = 0; col < kColumns; ++col) {
      bool settable = col == kColMark;
      for (const SetCode& c : kSetCodes) settable = settable || c.column == col;
      if (!settable) FUZZ_REQUIRE(g.core.st.par(ch, col) == before(ch, col));
    }
  }
  // The next input starts from the same table.
  g.core.st.par = before;
  return 0;
}
