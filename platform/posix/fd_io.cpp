/*
 * Moves bytes through a descriptor using whichever system call the caller passes in, so terminals
 * and sockets share the same loops. Both loops carry on after partial transfers and interrupted
 * calls; reading stops when nothing is waiting, whereas sending polls for room. Hard failures end
 * in a PortError carrying the caller's name for the line.
 */
#include "platform/posix/fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace tempbus {

ssize_t plain_read(int fd, void* buffer, std::size_t n) { return ::read(fd, buffer, n); }
ssize_t plain_write(int fd, const void* bytes, std::size_t n) { return ::write(fd, bytes, n); }
ssize_t socket_read(int fd, void* buffer, std::size_t n) { return ::recv(fd, buffer, n, MSG_DONTWAIT); }
ssize_t socket_write(int fd, const void* bytes, std::size_t n) {
  return ::send(fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string errno_reason(int err) {
  std::string text = std::strerror(err);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void fail_errno(const std::string& name, const std::string& doing) {
  // Taken before any string work, which may itself change errno.
  const int err = errno;
  std::string reason = errno_reason(err);
  if (!doing.empty()) reason = doing + ": " + reason;
  throw PortError(name, reason);
}

ReadResult read_waiting(int fd, std::size_t n, ReadCall call, const std::string& name) {
  ReadResult result;
  // Sized to n up front so the calls write straight into the string; it is cut to the bytes
  // received at the end.
  result.bytes.assign(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = call(fd, result.bytes.data() + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0) {
      // Bytes read earlier in the loop are still returned along with closed. A raw terminal with
      // VMIN 0 may also return 0 when merely idle.
      result.closed = true;
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else if (errno != EINTR) {
      fail_errno(name);
    }
  }
  result.bytes.resize(got);
  return result;
}

void send_all(int fd, std::string_view bytes, WriteCall call, const std::string& name, int timeout_ms) {
  while (!bytes.empty()) {
    const ssize_t r = call(fd, bytes.data(), bytes.size());
    if (r > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) fail_errno(name);
    // The buffer is full: wait for room.
    pollfd p{fd, POLLOUT, 0};
    // The time-out restarts with every wait, so it limits a stall, not the whole send: a slow line
    // that keeps taking bytes may exceed it in total.
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno != EINTR) fail_errno(name);
    if (ready == 0) throw PortError(name, "send time-out");
  }
}

}  // namespace tempbus
