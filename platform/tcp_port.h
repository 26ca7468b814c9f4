#pragma once
// The bus through a raw TCP serial device server ("tcp:HOST:PORT"): the
// server keys the line, so RTS and CTS do not apply here.
#include <optional>
#include <string>

#include "platform/serial_port.h"

namespace tempbus {

class TcpPort : public SerialPort {
 public:
  static constexpr double kConnectTimeout = 5.0;  // seconds

  // `address` is "tcp:HOST:PORT"; HOST may be a name, an IPv4 address or an
  // IPv6 address in brackets.
  explicit TcpPort(std::string address);
  ~TcpPort() override;
  TcpPort(const TcpPort&) = delete;
  TcpPort& operator=(const TcpPort&) = delete;

  std::size_t bytes_waiting() override;
  std::string read(std::size_t n) override;
  void send(std::string_view bytes) override;
  void set_rts(bool) override {}
  std::optional<bool> cts() override { return std::nullopt; }
  bool output_drained() override;
  std::string name() const override { return address_; }

 private:
  [[noreturn]] void fail(const std::string& doing) const;  // uses errno

  std::string address_;
  int fd_ = -1;
  bool closed_by_server_ = false;
};

}  // namespace tempbus
