#pragma once
// The read and send loops every descriptor-backed line shares: the device
// port, the TCP port and the simulator's side of a line.
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tempbus {

// One read or write call on a descriptor (read/write, or recv/send with flags).
using ReadCall = ssize_t (*)(int fd, void* buffer, std::size_t n);
using WriteCall = ssize_t (*)(int fd, const void* bytes, std::size_t n);

struct ReadResult {
  std::string bytes;
  bool closed = false;  // the far end closed the stream
};

// Reads up to n bytes without blocking: what is there now.
ReadResult read_waiting(int fd, std::size_t n, ReadCall call, const std::string& name);
// Sends every byte, waiting up to `timeout_ms` at a time for room in the
// driver's or socket's buffer. Failures name `name` and the reason.
void send_all(int fd, std::string_view bytes, WriteCall call, const std::string& name, int timeout_ms = 2000);

// The plain calls, and the socket calls that never raise SIGPIPE nor block.
ssize_t plain_read(int fd, void* buffer, std::size_t n);
ssize_t plain_write(int fd, const void* bytes, std::size_t n);
ssize_t socket_read(int fd, void* buffer, std::size_t n);
ssize_t socket_write(int fd, const void* bytes, std::size_t n);

// The system's text for an errno value, in lower case ("input/output error").
std::string errno_reason(int err);
// Throws PortError "<name>: [<doing>: ]<reason of errno>", for every failure of
// a descriptor.
[[noreturn]] void fail_errno(const std::string& name, const std::string& doing = {});

}  // namespace tempbus
