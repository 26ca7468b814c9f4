/*
 * Opens listening sockets and hands their clients to a callback from the event loop. listen_tcp()
 * makes the non-blocking socket, and a ListenerSource takes clients from it through
 * accept_client() until none waits. A failed accept starts a rest, during which fd() gives -1,
 * until a timer clears it. Closing the socket is left to the caller.
 */
#include "platform/posix/tcp_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/fd_io.h"

namespace tempbus {

namespace {

std::string address_text(const sockaddr_storage& a) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    port = ntohs(v4.sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    port = ntohs(v6.sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "?";
}

}  // namespace

int listen_tcp(const ListenAddress& at, const std::string& what) {
  const std::string name = what + " on " + at.text();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(at.port);
  if (const int rc = ::getaddrinfo(at.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    throw OperationError(name + ": " + ::gai_strerror(rc));
  int err = 0;
  // The first address that binds and listens wins; when none does, the exception carries the error
  // of the last one tried.
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    // A restarted gateway takes its port again at once, not after TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
      ::freeaddrinfo(found);
      return fd;
    }
    // Saved before close(), which may change errno.
    err = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  throw OperationError(name + ": " + errno_reason(err));
}

// Gives 0 when the address cannot be read or is neither IPv4 nor IPv6.
int bound_port(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

// A descriptor of 0 or more is a client; -1 with error 0 means the queue is empty, -1 with an
// error that accepting failed.
Accepted accept_client(int listener) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  for (;;) {
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return Accepted{fd, address_text(a), 0, a, len};
    // A client that gave up before it was taken is no reason to stop.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Accepted{};
    return Accepted{-1, {}, errno};
  }
}

ListenerSource::ListenerSource(EventLoop& loop, Clock& clock, int socket, Take take, Failed failed)
    : loop_(loop), clock_(clock), socket_(socket), take_(std::move(take)), failed_(std::move(failed)) {
  loop_.add(*this);
}

ListenerSource::~ListenerSource() {
  // The timer's callback writes to this object, so it must not outlive it.
  if (rest_ != 0) loop_.cancel(rest_);
  loop_.remove(*this);
}

void ListenerSource::on_ready(bool readable, bool) {
  if (!readable || resting()) return;
  // Ends only because the socket is non-blocking. `take` must not destroy this source, whose
  // members the next round uses.
  for (;;) {
    Accepted a = accept_client(socket_);
    if (a.fd >= 0) {
      take_(std::move(a));
      continue;
    }
    if (a.error != 0) {
      // A failure at 12.5 s rests until 13.5 s. rest_ is set before `failed` runs, so resting() is
      // already true there.
      rest_ = loop_.add_timer(clock_.monotonic() + kRest, [this] { rest_ = 0; });
      if (failed_) failed_(a.error);
    }
    return;
  }
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

void shut_down(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tempbus
