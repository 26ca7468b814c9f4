// The real serial adapters on what every machine has: a pseudo-terminal for
// the device path and a loopback listener for the TCP server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/device_port.h"
#include "platform/errors.h"
#include "platform/posix/port_factory.h"
#include "platform/posix/tcp_port.h"

namespace tempbus {
namespace {

// The far end of a pseudo-terminal; its slave path stands for a serial device.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    path = ::ptsname(master);
  }
  ~Pty() { ::close(master); }

  std::string read_master(std::size_t n) {
    std::string got;
    while (got.size() < n) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      char buf[256];
      const ssize_t r = ::read(master, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }

  int master = -1;
  std::string path;
};

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const OperationError& e) {
    return e.what();
  }
  return "(no error)";
}

std::string read_all(SerialPort& port, std::size_t n) {
  std::string got;
  for (int i = 0; i < 200 && got.size() < n; ++i) {
    if (port.bytes_waiting() > 0) got += port.read(n - got.size());
    else ::usleep(10'000);
  }
  return got;
}

TEST(DevicePort, CarriesBytesBothWaysOnAPseudoTerminal) {
  Pty pty;
  DevicePort port(pty.path, false);
  EXPECT_FALSE(port.has_modem_lines());
  EXPECT_EQ(port.cts(), std::nullopt);
  port.set_rts(true);  // skipped: a pseudo-terminal has no modem lines
  port.set_rts(false);

  port.send("R03 NT?\r");
  EXPECT_EQ(pty.read_master(8), "R03 NT?\r");
  EXPECT_TRUE(port.output_drained());

  // Raw: CR, DEL and control bytes arrive unchanged.
  const std::string reply = "\x02" "A\r\n\x7f\x03";
  ASSERT_EQ(::write(pty.master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  EXPECT_EQ(read_all(port, reply.size()), reply);
  EXPECT_EQ(port.bytes_waiting(), 0u);
  EXPECT_EQ(port.read(10), "");
}

// The far end goes away (the simulator ends, an adapter is unplugged): the
// next look at the line says so, before any read or write has failed.
TEST(DevicePort, AHangUpIsAFailure) {
  auto pty = std::make_unique<Pty>();
  const std::string path = pty->path;
  DevicePort port(path, false);
  EXPECT_EQ(port.bytes_waiting(), 0u);
  pty.reset();
  try {
    port.bytes_waiting();
    ADD_FAILURE() << "no error after the hang-up";
  } catch (const PortError& e) {
    EXPECT_EQ(e.line, path);
    EXPECT_EQ(e.reason, "hang-up");
  }
  EXPECT_EQ(error_of([&] { port.send("R01 NF?\r"); }), path + ": input/output error");
}

TEST(DevicePort, SetsTwoThousandFourHundredRawAndRestoresOnClose) {
  Pty pty;
  const int slave = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  {
    DevicePort port(pty.path, false);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B2400));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  ::close(slave);
}

TEST(DevicePort, FailuresNameTheDeviceAndTheReason) {
  Pty pty;
  {
    DevicePort first(pty.path, false);
    EXPECT_EQ(error_of([&] { DevicePort second(pty.path, false); }), pty.path + ": port in use");
  }
  // Once the first instance has closed, the line is free again.
  EXPECT_EQ(error_of([&] { DevicePort again(pty.path, false); }), "(no error)");

  EXPECT_EQ(error_of([] { DevicePort p("/dev/no-such-port", false); }),
            "/dev/no-such-port: no such file or directory");
  EXPECT_EQ(error_of([] { DevicePort p("/dev/null", false); }),
            "/dev/null: not a serial line");
  // A pseudo-terminal has no RS-485 mode; asking for it must not pass silently.
  EXPECT_NE(error_of([&] { DevicePort p(pty.path, true); }).find(pty.path + ": RS-485 mode: "),
            std::string::npos);
}

TEST(DevicePort, APermissionFailureNamesTheFix) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may open any device";
  char path[] = "/tmp/tempbus-locked-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ::chmod(path, 0);
  EXPECT_EQ(error_of([&] { DevicePort p(path, false); }),
            std::string(path) +
                ": permission denied; the user needs read and write access to the device (the dialout group on most "
                "systems)");
  ::unlink(path);
}

// A loopback listener standing for a TCP serial device server.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (peer >= 0) ::close(peer);
    ::close(fd);
  }
  void accept_peer() { peer = ::accept(fd, nullptr, nullptr); }
  std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port); }

  int fd = -1;
  int peer = -1;
  int port = 0;
};

TEST(TcpPort, CarriesBytesBothWaysAndNoticesTheServerClosing) {
  Listener server;
  auto port = open_serial(server.address(), PortOptions{});
  server.accept_peer();
  ASSERT_GE(server.peer, 0);
  EXPECT_EQ(port->cts(), std::nullopt);
  port->set_rts(true);

  port->send("R01 NT?\r");
  char buf[16];
  EXPECT_EQ(::recv(server.peer, buf, sizeof buf, 0), 8);
  EXPECT_EQ(std::string(buf, 8), "R01 NT?\r");
  EXPECT_TRUE(port->output_drained());

  ASSERT_EQ(::send(server.peer, "\x02xyz\r", 5, 0), 5);
  EXPECT_EQ(read_all(*port, 5), "\x02xyz\r");
  EXPECT_EQ(port->bytes_waiting(), 0u);

  ::close(server.peer);
  server.peer = -1;
  std::string error = "(no error)";
  for (int i = 0; i < 100 && error == "(no error)"; ++i) {
    ::usleep(10'000);
    error = error_of([&] { port->bytes_waiting(); });
  }
  EXPECT_EQ(error, server.address() + ": connection closed by the server");
}

// Opened again after a loss, a TCP line is connected while the program goes
// on: connected() answers at once every time, and a server that takes no
// more connections is given up after 5 s as a connection time-out.
TEST(TcpPort, ConnectsWhileTheProgramGoesOn) {
  Listener server;
  PortOptions later;
  later.connect_later = true;
  auto served = open_serial(server.address(), later);
  bool made = false;
  for (int i = 0; i < 100 && !made; ++i) {
    made = served->connected();
    if (!made) ::usleep(10'000);
  }
  EXPECT_TRUE(made);
  server.accept_peer();
  served->send("R01 NF?\r");
  char buf[16];
  EXPECT_EQ(::recv(server.peer, buf, sizeof buf, 0), 8);

  // Nobody accepts any more: the server's queue fills, then nothing answers.
  std::vector<std::unique_ptr<SerialPort>> queued;
  for (int i = 0; i < 2; ++i) queued.push_back(open_serial(server.address(), PortOptions{}));
  auto waiting = open_serial(server.address(), later);
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::string error = "(no error)";
  double longest_call = 0;
  while (error == "(no error)" && seconds() < 8) {
    const double before = seconds();
    error = error_of([&] { EXPECT_FALSE(waiting->connected()); });
    longest_call = std::max(longest_call, seconds() - before);
    ::usleep(20'000);
  }
  EXPECT_EQ(error, server.address() + ": connection time-out");
  EXPECT_NEAR(seconds(), TcpPort::kConnectTimeout, 0.3);
  EXPECT_LT(longest_call, 0.05);
}

TEST(TcpPort, FailuresNameTheAddressAndTheReason) {
  int closed_port = 0;
  {
    Listener gone;  // a port nobody listens on once it is closed
    closed_port = gone.port;
  }
  const std::string refused = "tcp:127.0.0.1:" + std::to_string(closed_port);
  EXPECT_EQ(error_of([&] { TcpPort p(refused); }), refused + ": connection refused");
  EXPECT_EQ(error_of([] { TcpPort p("tcp:127.0.0.1"); }), "tcp:127.0.0.1: not of the form tcp:HOST:PORT");
  EXPECT_EQ(error_of([] { TcpPort p("tcp:127.0.0.1:x1"); }), "tcp:127.0.0.1:x1: not of the form tcp:HOST:PORT");
}

}  // namespace
}  // namespace tempbus
