#pragma once
// The bus through a raw TCP serial device server ("tcp:HOST:PORT"): the
// server keys the line, so RTS and CTS do not apply here.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "platform/posix/unique_fd.h"

namespace tempbus {

class TcpPort : public SerialPort {
 public:
  static constexpr double kConnectTimeout = 5.0;  // seconds

  // `address` is "tcp:HOST:PORT"; HOST may be a name, an IPv4 address or an
  // IPv6 address in brackets. With `wait` the connection is made before the
  // constructor returns; without it, connected() tells when it is made.
  explicit TcpPort(std::string address, bool wait = true);
  ~TcpPort() override;
  TcpPort(const TcpPort&) = delete;
  TcpPort& operator=(const TcpPort&) = delete;

  std::size_t bytes_waiting() override;
  std::string read(std::size_t n) override;
  void send(std::string_view bytes) override;
  void set_rts(bool) override {}
  bool keys_rts() const override { return false; }
  std::optional<bool> cts() override { return std::nullopt; }
  bool output_drained() override;
  std::string name() const override { return address_; }
  int wait_fd() const override { return fd_.get(); }
  // False while the connection is being made; throws PortError when every
  // address refused it or 5 s have passed.
  bool connected() override;

 private:
  struct Candidate;
  [[noreturn]] void fail(const std::string& doing) const;  // uses errno
  void start_next();  // starts connecting to the next address, or throws

  std::string address_;
  std::vector<Candidate> candidates_;
  std::size_t next_ = 0;
  std::string last_error_ = "connection time-out";
  std::chrono::steady_clock::time_point deadline_;
  bool connected_ = false;
  UniqueFd fd_;
  bool closed_by_server_ = false;
};

}  // namespace tempbus
