#include "platform/posix/fd_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

#include "platform/posix/fd_io.h"
#include "platform/posix/signals.h"

namespace tempbus {

WaitResult wait_on(std::initializer_list<int> fixed, EventLoop* sources, double seconds) {
  std::vector<pollfd> fds;
  fds.push_back(pollfd{signals::wake_fd(), POLLIN, 0});
  for (int fd : fixed) fds.push_back(pollfd{fd, POLLIN, 0});
  std::vector<EventLoop::Watch> watches;
  if (sources != nullptr) watches = sources->watches();
  for (const EventLoop::Watch& w : watches)
    fds.push_back(pollfd{w.fd, static_cast<short>(POLLIN | (w.write ? POLLOUT : 0)), 0});
  const auto ns = static_cast<long long>(std::ceil(std::max(0.0, seconds) * 1e9));
  const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  WaitResult result;
  const int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
  if (n == 0) return result;
  if (n < 0) {
    // A signal ends the wait early; its pipe is read at the next one. Any
    // other failure comes back at every wait, which would then return at
    // once forever: the loop cannot go on.
    if (errno == EINTR) return result;
    throw WaitFailed("the wait for input failed: " + errno_reason(errno));
  }
  if (fds[0].revents & POLLIN) signals::drain();
  for (std::size_t i = 1; i <= fixed.size(); ++i) result.fixed = result.fixed || fds[i].revents != 0;
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const short r = fds[1 + fixed.size() + i].revents;
    if (r == 0) continue;
    result.source = true;
    // A descriptor closed under its source (POLLNVAL) is reported at every
    // wait until the source stops watching it: it is told readable, so that
    // its read fails and it takes its own way out.
    sources->ready(watches[i].id, (r & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0, (r & POLLOUT) != 0);
  }
  if (sources != nullptr) sources->end_pass();
  return result;
}

void wait_readable(int fd, double seconds) { wait_on({fd}, nullptr, seconds); }

}  // namespace tempbus
