#pragma once
// A serial port wired to an in-process simulated bus, on any clock. Frames
// leave at 2400 baud, the bus answers them, and the reply bytes become
// readable one by one as they would arrive on the line.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "sim/bus.h"

namespace tempbus {

class SimPort : public SerialPort {
 public:
  SimPort(Clock& clock, SimBus::Options options);

  std::size_t bytes_waiting() override;
  std::string read(std::size_t n) override;
  void send(std::string_view bytes) override;
  void set_rts(bool raised) override { rts_ = raised; }
  std::optional<bool> cts() override { return true; }
  bool output_drained() override { return clock_.monotonic() >= tx_free_at_; }
  std::optional<double> next_arrival() override;

  SimBus& bus() { return bus_; }
  bool rts() const { return rts_; }

 private:
  struct Incoming {
    double at;
    char byte;
  };
  void collect();

  Clock& clock_;
  SimBus bus_;
  std::deque<Incoming> incoming_;
  std::string rx_;
  double tx_free_at_ = 0;
  bool rts_ = false;
};

}  // namespace tempbus
