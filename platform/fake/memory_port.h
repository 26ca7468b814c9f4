#pragma once
// An in-memory serial port on a clock: it records every frame sent with its
// time and the RTS state, and delivers the far end's bytes at given times.
// A simulated bus attaches through on_send and answers with deliver().
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace tempbus {

class MemoryPort : public SerialPort {
 public:
  explicit MemoryPort(Clock& clock) : clock_(clock) {}
  ~MemoryPort() override {
    if (on_close) on_close(*this);
  }
  MemoryPort(const MemoryPort&) = delete;
  MemoryPort& operator=(const MemoryPort&) = delete;

  std::size_t bytes_waiting() override;
  std::string read(std::size_t n) override;
  void send(std::string_view bytes) override;
  void set_rts(bool raised) override;
  std::optional<bool> cts() override;
  bool output_drained() override;
  // A port without modem lines keys no RTS of the program's.
  bool keys_rts() const override { return modem_lines; }
  // The far end's bytes come at the times deliver() gave them.
  std::optional<double> next_arrival() override;

  struct Sent {
    double time;
    std::string bytes;
    bool rts_raised;
  };
  struct RtsChange {
    double time;
    bool raised;
  };

  // The far end sends `bytes`; they become readable at monotonic time `at`.
  void deliver(std::string bytes, double at);

  std::vector<Sent> sent;
  std::vector<RtsChange> rts_log;
  bool rts = false;

  // Called after every send() with the bytes and the time.
  std::function<void(const std::string& bytes, double time)> on_send;
  // Called when the port is closed, with what it recorded.
  std::function<void(const MemoryPort&)> on_close;

  // Modem status: nothing reported when false (like a pseudo-terminal).
  bool modem_lines = true;
  bool cts_line = true;
  // Extra seconds after the last byte at 2400 baud before output is drained.
  double drain_delay = 0;
  // When >= 0, the send() with this index (0-based) throws OperationError.
  int fail_at_send = -1;
  // When set, output_drained() throws PortError, as a line found hung up
  // while a frame is on its way out.
  bool fail_drain = false;

  Clock& clock() { return clock_; }

 private:
  struct Incoming {
    double at;
    std::string bytes;
  };
  void collect();

  Clock& clock_;
  std::vector<Incoming> incoming_;
  std::string rx_;
  double tx_free_at_ = 0;
  int sends_ = 0;
};

}  // namespace tempbus
