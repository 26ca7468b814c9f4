// The simulator's side of a line against the program's own ports: bytes both
// ways over a pseudo-terminal and over TCP, and a TCP client that goes away.
#include <poll.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/device_port.h"
#include "platform/line_server.h"
#include "platform/tcp_port.h"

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
