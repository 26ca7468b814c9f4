#include "platform/fd_wait.h"

#include <poll.h>

#include <algorithm>
#include <cmath>

#include "platform/signals.h"

namespace tempbus {

void wait_on(WaitSource* source, double seconds) {
  pollfd fds[2] = {{signals::wake_fd(), POLLIN, 0}, {-1, 0, 0}};
  if (source != nullptr && source->fd() >= 0)
    fds[1] = pollfd{source->fd(), static_cast<short>(POLLIN | (source->wants_write() ? POLLOUT : 0)), 0};
  const int ms = std::max(0, static_cast<int>(std::ceil(seconds * 1000)));
  if (::poll(fds, 2, ms) <= 0) return;
  if (fds[0].revents & POLLIN) signals::drain();
  if (fds[1].fd >= 0 && fds[1].revents != 0)
    source->on_ready((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0, (fds[1].revents & POLLOUT) != 0);
}

}  // namespace tempbus
