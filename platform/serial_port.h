#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tempbus {

// What the controller link needs of a serial line, and nothing more. Every
// failure throws PortError naming the line and the reason; the link then takes
// the line as lost.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Number of received bytes waiting to be read.
  virtual std::size_t bytes_waiting() = 0;
  // Reads and removes up to n waiting bytes.
  virtual std::string read(std::size_t n) = 0;
  // Queues bytes for sending; returns before they have left the port.
  virtual void send(std::string_view bytes) = 0;
  // Raises or lowers RTS, the transmitter key of the half-duplex bus. A port
  // without modem lines, or whose driver keys RTS itself, does nothing here.
  virtual void set_rts(bool raised) = 0;
  // Clear-to-send, or nothing when the port reports no modem status.
  virtual std::optional<bool> cts() = 0;
  // False for a port whose RTS the program does not key (no modem lines, the
  // kernel's RS-485 mode, a TCP line): set_rts does nothing there, and line
  // pace needs no wake-up at the end of each frame to lower it.
  virtual bool keys_rts() const { return true; }
  // True once every queued byte has left the port.
  virtual bool output_drained() = 0;
  // The line as given on the command line ("/dev/ttyUSB0", "tcp:HOST:PORT"),
  // or empty for a line of the program's own (the simulator).
  virtual std::string name() const { return {}; }
  // False while the line is still being established (a TCP connection under
  // way); throws PortError when that failed. A device is there once opened.
  virtual bool connected() { return true; }
  // The descriptor that becomes readable when bytes arrive, for a wait to
  // watch; -1 for a line without one (in memory, simulated).
  virtual int wait_fd() const { return -1; }
  // When the next byte becomes readable, for a line that knows it ahead (a
  // simulated bus: infinity when none is on its way); nothing for a line
  // that cannot tell, which is looked at or watched instead.
  virtual std::optional<double> next_arrival() { return std::nullopt; }
};

// Opens COM1 (1) or COM2 (2) as chosen in the start-up dialogue.
using PortOpener = std::function<std::unique_ptr<SerialPort>(int port_number)>;

}  // namespace tempbus
