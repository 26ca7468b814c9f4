#pragma once
// A serial line on a device path (/dev/ttyS0, /dev/ttyUSB0,
// /dev/serial/by-id/...): 2400 baud, 8 data bits, no parity, 1 stop bit, raw,
// no flow control, held exclusively, with RTS as the transmitter key of the
// half-duplex bus. The settings found on the device are put back on close.
#include <memory>
#include <optional>
#include <string>

#include "platform/serial_port.h"
#include "platform/posix/unique_fd.h"

struct termios;
struct serial_rs485;

namespace tempbus {

class DevicePort : public SerialPort {
 public:
  // With `rs485` the kernel's RS-485 mode keys RTS around every frame and
  // set_rts() leaves the line alone.
  DevicePort(std::string device, bool rs485);
  ~DevicePort() override;
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  std::size_t bytes_waiting() override;
  std::string read(std::size_t n) override;
  void send(std::string_view bytes) override;
  void set_rts(bool raised) override;
  bool keys_rts() const override { return !rs485_ && modem_lines_; }
  std::optional<bool> cts() override;
  bool output_drained() override;
  std::string name() const override { return device_; }
  int wait_fd() const override { return fd_.get(); }

  // False for a device without modem lines, such as a pseudo-terminal.
  bool has_modem_lines() const { return modem_lines_; }

 private:
  void configure(bool rs485);
  void close_device() noexcept;
  [[noreturn]] void fail(const std::string& doing) const;  // uses errno

  std::string device_;
  UniqueFd fd_;
  bool modem_lines_ = false;
  bool rs485_ = false;
  bool line_status_known_ = true;  // the driver reports its transmitter state
  std::unique_ptr<termios> saved_;
  std::unique_ptr<serial_rs485> saved_rs485_;
};

}  // namespace tempbus
