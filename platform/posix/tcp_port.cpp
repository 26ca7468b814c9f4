#include "platform/posix/tcp_port.h"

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

#include "platform/device_address.h"
#include "platform/errors.h"
#include "platform/posix/fd_io.h"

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
constexpr unsigned kUserTimeoutMs = 25000;

void set_option(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// One address the host name gave, to be tried in turn.
struct TcpPort::Candidate {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

TcpPort::TcpPort(std::string address, bool wait) : address_(std::move(address)) {
  DeviceAddress device;
  try {
    device = parse_device(address_);
  } catch (const OperationError&) {
    throw PortError(address_, "not of the form tcp:HOST:PORT");
  }
  if (device.kind != DeviceAddress::Kind::tcp) throw PortError(address_, "not of the form tcp:HOST:PORT");
  const std::string port_text = std::to_string(device.port);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(device.host.c_str(), port_text.c_str(), &hints, &found); rc != 0) {
    std::string reason = ::gai_strerror(rc);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    throw PortError(address_, reason);
  }
  for (addrinfo* a = found; a; a = a->ai_next) {
    Candidate c;
    c.family = a->ai_family;
    c.socktype = a->ai_socktype;
    c.protocol = a->ai_protocol;
    std::memcpy(&c.address, a->ai_addr, a->ai_addrlen);
    c.length = a->ai_addrlen;
    candidates_.push_back(c);
  }
  ::freeaddrinfo(found);

  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(kConnectTimeout * 1000));
  start_next();
  while (wait && !connected()) {
    pollfd p{fd_.get(), POLLOUT, 0};
    ::poll(&p, 1, remaining_ms(deadline_));
  }
}

void TcpPort::start_next() {
  while (next_ < candidates_.size()) {
    const Candidate& c = candidates_[next_++];
    UniqueFd fd(::socket(c.family, c.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, c.protocol));
    if (!fd.valid()) {
      last_error_ = errno_reason(errno);
      continue;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&c.address), c.length) != 0 && errno != EINPROGRESS) {
      last_error_ = errno_reason(errno);
      continue;
    }
    fd_ = std::move(fd);
    return;
  }
  throw PortError(address_, last_error_);
}

bool TcpPort::connected() {
  if (connected_) return true;
  pollfd p{fd_.get(), POLLOUT, 0};
  if (::poll(&p, 1, 0) <= 0) {
    if (std::chrono::steady_clock::now() < deadline_) return false;
    fd_.reset();
    throw PortError(address_, "connection time-out");
  }
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    // This address refused; the host may have another.
    last_error_ = errno_reason(err);
    fd_.reset();
    start_next();
    return false;
  }
  connected_ = true;
  // Frames are short and time-critical: send each at once.
  set_option(fd_.get(), IPPROTO_TCP, TCP_NODELAY, 1);
  set_option(fd_.get(), SOL_SOCKET, SO_KEEPALIVE, 1);
  set_option(fd_.get(), IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdle);
  set_option(fd_.get(), IPPROTO_TCP, TCP_KEEPINTVL, kKeepInterval);
  set_option(fd_.get(), IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
  set_option(fd_.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
  return true;
}

TcpPort::~TcpPort() = default;

void TcpPort::fail(const std::string& doing) const { fail_errno(address_, doing); }

std::size_t TcpPort::bytes_waiting() {
  if (closed_by_server_) throw PortError(address_, "connection closed by the server");
  int n = 0;
  if (::ioctl(fd_.get(), FIONREAD, &n) != 0) fail("");
  if (n > 0) return static_cast<std::size_t>(n);
  // Nothing to read: tell a quiet line from a closed connection.
  char probe = 0;
  const ssize_t r = ::recv(fd_.get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r == 0) {
    closed_by_server_ = true;
    throw PortError(address_, "connection closed by the server");
  }
  if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) fail("");
  return r > 0 ? 1 : 0;
}

std::string TcpPort::read(std::size_t n) {
  ReadResult r = read_waiting(fd_.get(), n, socket_read, address_);
  if (r.closed) closed_by_server_ = true;
  return std::move(r.bytes);
}

void TcpPort::send(std::string_view bytes) {
  if (closed_by_server_) throw PortError(address_, "connection closed by the server");
  send_all(fd_.get(), bytes, socket_write, address_, kSendTimeoutMs);
}

// The bytes have left this machine once the socket has sent them all; when
// the server puts them on the line is its own affair.
bool TcpPort::output_drained() {
  int unsent = 0;
  if (::ioctl(fd_.get(), SIOCOUTQNSD, &unsent) != 0) return true;
  return unsent == 0;
}

}  // namespace tempbus
