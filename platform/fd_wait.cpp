/*
 * Sleeps once in ppoll on the signal wake-up, a source's socket and a line, then reports readiness
 * to the source alone; the caller gets no result.
 */
#include "platform/fd_wait.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/signals.h"

namespace tempbus {

void wait_on(WaitSource* source, double seconds, int line_fd) {
  // ppoll ignores a negative descriptor, so an absent source or line simply never becomes ready.
  pollfd fds[3] = {{signals::wake_fd(), POLLIN, 0}, {-1, 0, 0}, {line_fd, POLLIN, 0}};
  if (source != nullptr && source->fd() >= 0)
    fds[1] = pollfd{source->fd(), static_cast<short>(POLLIN | (source->wants_write() ? POLLOUT : 0)), 0};
  // To the microsecond, so that a reply's time-out and the gap after it end on time.
  const auto ns = static_cast<long long>(std::ceil(std::max(0.0, seconds) * 1e9));
  const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  if (::ppoll(fds, 3, &ts, nullptr) <= 0) return;
  if (fds[0].revents & POLLIN) signals::drain();
  // A hang-up or error counts as readable, since reading is what reveals it.
  if (fds[1].fd >= 0 && fds[1].revents != 0)
    source->on_ready((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0, (fds[1].revents & POLLOUT) != 0);
}

void wait_readable(int fd, double seconds) { wait_on(nullptr, seconds, fd); }

}  // namespace tempbus
