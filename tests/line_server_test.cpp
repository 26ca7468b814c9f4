// The simulator's side of a line against the program's own ports: bytes both
// ways over a pseudo-terminal and over TCP, and a TCP client that goes away.
#include <poll.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/posix/device_port.h"
#include "platform/errors.h"
#include "platform/posix/line_server.h"
#include "platform/posix/tcp_port.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

// Waits on the server's descriptor until it has taken `n` bytes (or 2 s passed).
std::string take(LineServer& server, std::size_t n) {
  std::string got;
  for (int i = 0; i < 200 && got.size() < n; ++i) {
    pollfd p{server.wait_fd(), POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) got += server.take_input();
  }
  return got;
}

// One wait of up to 1 s on the server's descriptor, then what it takes.
std::string take_once(LineServer& server) {
  pollfd p{server.wait_fd(), POLLIN, 0};
  ::poll(&p, 1, 1000);
  return server.take_input();
}

std::string receive(SerialPort& port, std::size_t n) {
  std::string got;
  for (int i = 0; i < 200 && got.size() < n; ++i) {
    if (std::size_t w = port.bytes_waiting()) got += port.read(w);
    else ::poll(nullptr, 0, 10);
  }
  return got;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A server that cannot start has opened descriptors on the way (the
// pseudo-terminal's two ends, the listening socket); none stays open.
TEST(LineServer, OneThatCannotStartLeavesNoDescriptorOpen) {
  TempDir dir;
  const std::string taken = dir / "taken";
  std::unique_ptr<LineServer> holder = LineServer::tcp("127.0.0.1", 0);
  const std::string in_use = holder->name();
  const int port = std::stoi(in_use.substr(in_use.rfind(':') + 1));
  struct Case {
    const char* what;
    std::function<void()> start;
  } cases[] = {
      {"a link path that exists", [&] { LineServer::pseudo_terminal(taken); }},
      {"a port in use", [&] { LineServer::tcp("127.0.0.1", port); }},
  };
  std::filesystem::create_directory(taken);
  for (const Case& c : cases) {
    const std::size_t before = open_descriptors();
    EXPECT_THROW(c.start(), OperationError) << c.what;
    EXPECT_EQ(open_descriptors(), before) << c.what;
  }
}

TEST(LineServer, CarriesBytesBothWaysToThePortsOfTheProgram) {
  struct Case {
    const char* kind;
    std::function<std::unique_ptr<LineServer>()> serve;
  } cases[] = {
      {"pseudo-terminal", [] { return LineServer::pseudo_terminal(""); }},
      {"tcp", [] { return LineServer::tcp("127.0.0.1", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto server = c.serve();
    std::unique_ptr<SerialPort> port;
    if (server->name().rfind("tcp:", 0) == 0) {
      port = std::make_unique<TcpPort>(server->name());
      take_once(*server);  // the client is taken
    } else {
      port = std::make_unique<DevicePort>(server->name(), false);
    }
    port->send("R01 NT?\r");
    EXPECT_EQ(take(*server, 8), "R01 NT?\r");
    server->put("S 01  Q reply\r");
    EXPECT_EQ(receive(*port, 14), "S 01  Q reply\r");
    EXPECT_FALSE(server->take_hangup());
  }
}

TEST(LineServer, TcpClientThatGoesAwayIsAHangupAndTheNextOneIsServed) {
  auto server = LineServer::tcp("127.0.0.1", 0);
  {
    TcpPort first(server->name());
    take_once(*server);
  }
  EXPECT_EQ(take_once(*server), "");  // the end of the first connection
  EXPECT_TRUE(server->take_hangup());
  EXPECT_FALSE(server->take_hangup());
  TcpPort second(server->name());
  take_once(*server);
  second.send("R05 NT?\r");
  EXPECT_EQ(take(*server, 8), "R05 NT?\r");
}

}  // namespace
}  // namespace tempbus
