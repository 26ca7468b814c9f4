#include "platform/posix/device_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/posix/fd_io.h"

namespace tempbus {

namespace {

// A device without modem lines answers the modem-control ioctls like this.
bool no_such_control(int err) { return err == ENOTTY || err == EINVAL; }

// Longest time a frame may wait for room in the driver's output buffer.
constexpr int kSendTimeoutMs = 2000;

}  // namespace

DevicePort::DevicePort(std::string device, bool rs485) : device_(std::move(device)) {
  fd_.reset(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd_.valid()) fail("");
  try {
    configure(rs485);
  } catch (...) {
    close_device();
    throw;
  }
}

DevicePort::~DevicePort() { close_device(); }

void DevicePort::fail(const std::string& doing) const {
  const int err = errno;
  // The two failures an operator meets first get the fix instead of the bare
  // system text.
  const std::string where = doing.empty() ? std::string() : doing + ": ";
  if (err == ENOTTY) throw PortError(device_, where + "not a serial line");
  if (err == EACCES) {
    throw PortError(device_, where + errno_reason(err) +
                                 "; the user needs read and write access to the device (the dialout group on most systems)");
  }
  fail_errno(device_, doing);
}

void DevicePort::configure(bool rs485) {
  // A second instance on the same line would garble every frame.
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw PortError(device_, "port in use");
    fail("");
  }

  // Linux raises RTS (and DTR) on open; a raised RTS holds the half-duplex
  // bus and silences every controller, so it falls at once.
  int lines = 0;
  if (::ioctl(fd_.get(), TIOCMGET, &lines) == 0) {
    modem_lines_ = true;
    int rts = TIOCM_RTS;
    if (::ioctl(fd_.get(), TIOCMBIC, &rts) != 0) fail("lowering RTS");
  } else if (!no_such_control(errno)) {
    fail("reading the modem lines");
  }

  termios found{};
  if (::tcgetattr(fd_.get(), &found) != 0) fail("");
  saved_ = std::make_unique<termios>(found);

  termios t = found;
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, B2400) != 0 || ::cfsetospeed(&t, B2400) != 0) fail("setting 2400 baud");
  if (::tcsetattr(fd_.get(), TCSANOW, &t) != 0) fail("setting 2400 8N1");
  termios now{};
  if (::tcgetattr(fd_.get(), &now) != 0) fail("");
  if (::cfgetospeed(&now) != B2400 || (now.c_cflag & CSIZE) != CS8) {
    throw PortError(device_, "the driver does not accept 2400 8N1");
  }
  ::tcflush(fd_.get(), TCIOFLUSH);  // nothing stale from before the program

  if (rs485) {
    serial_rs485 before{};
    if (::ioctl(fd_.get(), TIOCGRS485, &before) != 0) fail("RS-485 mode");
    saved_rs485_ = std::make_unique<serial_rs485>(before);
    serial_rs485 conf = before;
    conf.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    conf.flags &= ~static_cast<decltype(conf.flags)>(SER_RS485_RTS_AFTER_SEND);
    if (::ioctl(fd_.get(), TIOCSRS485, &conf) != 0) fail("RS-485 mode");
    serial_rs485 check{};
    if (::ioctl(fd_.get(), TIOCGRS485, &check) != 0) fail("RS-485 mode");
    if (!(check.flags & SER_RS485_ENABLED)) {
      throw PortError(device_, "RS-485 mode: not accepted by the driver");
    }
    rs485_ = true;
  }
}

void DevicePort::close_device() noexcept {
  if (!fd_.valid()) return;
  if (modem_lines_) {
    int rts = TIOCM_RTS;
    ::ioctl(fd_.get(), TIOCMBIC, &rts);
  }
  if (saved_rs485_) ::ioctl(fd_.get(), TIOCSRS485, saved_rs485_.get());
  if (saved_) ::tcsetattr(fd_.get(), TCSANOW, saved_.get());
  fd_.reset();  // releases the lock
}

std::size_t DevicePort::bytes_waiting() {
  // A hang-up (the adapter unplugged, the far end of a pseudo-terminal
  // closed) shows here before any read or write fails.
  pollfd p{fd_.get(), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) throw PortError(device_, "hang-up");
  int n = 0;
  if (::ioctl(fd_.get(), FIONREAD, &n) != 0) fail("");
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string DevicePort::read(std::size_t n) { return read_waiting(fd_.get(), n, plain_read, device_).bytes; }

void DevicePort::send(std::string_view bytes) { send_all(fd_.get(), bytes, plain_write, device_, kSendTimeoutMs); }

void DevicePort::set_rts(bool raised) {
  if (rs485_ || !modem_lines_) return;
  int rts = TIOCM_RTS;
  if (::ioctl(fd_.get(), raised ? TIOCMBIS : TIOCMBIC, &rts) != 0) fail(raised ? "raising RTS" : "lowering RTS");
}

std::optional<bool> DevicePort::cts() {
  // In RS-485 mode the driver keys the line; there is no handshake to wait for.
  if (rs485_ || !modem_lines_) return std::nullopt;
  int lines = 0;
  if (::ioctl(fd_.get(), TIOCMGET, &lines) != 0) fail("reading the modem lines");
  return (lines & TIOCM_CTS) != 0;
}

// Drained means the driver's buffer is empty and, where the driver reports
// it (the PC's own UARTs), the transmitter has sent its last stop bit. A USB
// adapter reports only its buffer; bytes still in the adapter's own FIFO are
// not seen, which the hold time before RTS falls has to cover.
bool DevicePort::output_drained() {
  int queued = 0;
  if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) {
    if (!no_such_control(errno)) fail("");
    queued = 0;
  }
  if (queued > 0) return false;
  if (line_status_known_) {
    int lsr = 0;
    if (::ioctl(fd_.get(), TIOCSERGETLSR, &lsr) == 0) return (lsr & TIOCSER_TEMT) != 0;
    if (!no_such_control(errno)) fail("");
    line_status_known_ = false;
  }
  return true;
}

}  // namespace tempbus
