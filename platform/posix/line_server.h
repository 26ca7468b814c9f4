#pragma once
// The far side of a serial line, as a simulated bus serves it: a
// pseudo-terminal whose path programs open as their port, or a TCP listener
// that takes one client at a time, as a serial device server does.
#include <memory>
#include <string>
#include <string_view>

namespace tempbus {

class LineServer {
 public:
  // A pseudo-terminal, raw at 2400 baud; `link`, when not empty, becomes a
  // symbolic link to it for as long as the server lives. An existing `link`
  // is never replaced.
  static std::unique_ptr<LineServer> pseudo_terminal(const std::string& link);
  // A TCP listener on `address` (IPv4) and `port` (0: any free port).
  static std::unique_ptr<LineServer> tcp(const std::string& address, int port);

  virtual ~LineServer() = default;
  // Where programs reach the line: a device path, or "tcp:ADDRESS:PORT".
  virtual std::string name() const = 0;
  // The descriptor to wait on for input (or, over TCP without a client, for one).
  virtual int wait_fd() const = 0;
  // When wait_fd is readable: takes a client or reads what arrived.
  virtual std::string take_input() = 0;
  // Puts bytes on the line; dropped while nobody is there.
  virtual void put(std::string_view bytes) = 0;
  // True once after the line lost its far end (a TCP client went away):
  // bytes still queued for it are of no use.
  virtual bool take_hangup() = 0;
};

}  // namespace tempbus
