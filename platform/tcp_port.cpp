/*
 * Carries the bus over one non-blocking TCP socket. The constructor does the whole set-up: it
 * splits the address, resolves the host, tries each address found until one connects and sets the
 * socket options, so a constructed port holds an open descriptor until its destructor closes it.
 * From then on a close by the server is noticed while polling or reading and kept in
 * closed_by_server_, after which bytes_waiting and send throw.
 */
#include "platform/tcp_port.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/errors.h"
#include "platform/fd_io.h"

namespace tempbus {

namespace {

constexpr int kSendTimeoutMs = 2000;

// A peer that went away without a word (a server switched off, a cable
// pulled) is found within 30 s: keepalive probes after 10 s of quiet, three
// of them 5 s apart, and bytes left unacknowledged for 25 s end the
// connection even while the poll cycle keeps sending.
constexpr int kKeepIdle = 10;
constexpr int kKeepInterval = 5;
constexpr int kKeepCount = 3;
// The same 25 s that keepalive reaches on a quiet line: 10 s + 3 × 5 s.
constexpr unsigned kUserTimeoutMs = 25000;

// The result is ignored: an option the system refuses leaves the connection usable with the
// default setting.
void set_option(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

struct HostPort {
  std::string host;
  std::string port;
};

// Splits at the last colon, since an IPv6 host has colons of its own: "tcp:[::1]:4001" gives host
// "::1" and port "4001". A missing host or port, or a port with anything but digits, gives
// nothing.
std::optional<HostPort> split_address(const std::string& address) {
  const std::string prefix = "tcp:";
  if (address.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string rest = address.substr(prefix.size());
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
  std::string host = rest.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port = rest.substr(colon + 1);
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return HostPort{host, port};
}

// Never negative, because poll takes a negative time-out as waiting without end.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

TcpPort::TcpPort(std::string address) : address_(std::move(address)) {
  const auto hp = split_address(address_);
  if (!hp) throw PortError(address_, "not of the form tcp:HOST:PORT");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &found); rc != 0) {
    std::string reason = ::gai_strerror(rc);
    // The resolver's messages start with a capital; reasons here are lower case.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    throw PortError(address_, reason);
  }

  // One deadline for all addresses together, 5.0 s = 5000 ms. An address that stalls uses up the
  // time of those after it.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(kConnectTimeout * 1000));
  std::string last_error = "connection time-out";
  for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno_reason(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        do {
          ready = ::poll(&p, 1, remaining_ms(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
          err = ETIMEDOUT;
        } else {
          // A writable socket only means that the attempt has ended; SO_ERROR tells how, with 0
          // for connected.
          socklen_t len = sizeof err;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
      }
    }
    if (err != 0) {
      // Only the failure of the last address tried reaches the operator.
      last_error = err == ETIMEDOUT ? "connection time-out" : errno_reason(err);
      ::close(fd);
      continue;
    }
    fd_ = fd;
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) throw PortError(address_, last_error);

  // Frames are short and time-critical: send each at once.
  set_option(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
  set_option(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_option(fd_, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdle);
  set_option(fd_, IPPROTO_TCP, TCP_KEEPINTVL, kKeepInterval);
  set_option(fd_, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
  set_option(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
}

TcpPort::~TcpPort() {
  if (fd_ >= 0) ::close(fd_);
}

void TcpPort::fail(const std::string& doing) const { fail_errno(address_, doing); }

std::size_t TcpPort::bytes_waiting() {
  if (closed_by_server_) throw PortError(address_, "connection closed by the server");
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) fail("");
  if (n > 0) return static_cast<std::size_t>(n);
  // Nothing to read: tell a quiet line from a closed connection.
  char probe = 0;
  // Peeking leaves the byte in place for read. A result of 0 means end of stream; a byte that
  // arrived since the FIONREAD query is reported as 1.
  const ssize_t r = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r == 0) {
    closed_by_server_ = true;
    throw PortError(address_, "connection closed by the server");
  }
  if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) fail("");
  return r > 0 ? 1 : 0;
}

std::string TcpPort::read(std::size_t n) {
  ReadResult r = read_waiting(fd_, n, socket_read, address_);
  // Only noted here, not thrown, so bytes received before the close still reach the caller; the
  // next bytes_waiting or send throws.
  if (r.closed) closed_by_server_ = true;
  return std::move(r.bytes);
}

void TcpPort::send(std::string_view bytes) {
  if (closed_by_server_) throw PortError(address_, "connection closed by the server");
  send_all(fd_, bytes, socket_write, address_, kSendTimeoutMs);
}

// The bytes have left this machine once the socket has sent them all; when
// the server puts them on the line is its own affair.
bool TcpPort::output_drained() {
  int unsent = 0;
  // SIOCOUTQNSD leaves out bytes sent but not yet acknowledged. A failed query counts as drained,
  // so that nobody waits for an answer that cannot come.
  if (::ioctl(fd_, SIOCOUTQNSD, &unsent) != 0) return true;
  return unsent == 0;
}

}  // namespace tempbus
