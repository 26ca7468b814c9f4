#include "platform/wait_group.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/fd_io.h"

namespace tempbus {

WaitGroup::WaitGroup() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) fail_errno("the wait of the network faces");
}

WaitGroup::~WaitGroup() { ::close(epoll_); }

void WaitGroup::add(LoopSource& face, bool stores) {
  members_.push_back(Member{&face, stores});
  follow();
}

void WaitGroup::set_quiet(bool quiet) {
  if (quiet == quiet_) return;
  quiet_ = quiet;
  follow();
}

void WaitGroup::on_ready(bool, bool) {
  epoll_event events[32];
  const int n = ::epoll_wait(epoll_, events, 32, 0);
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    const auto it = watched_.find(fd);
    if (it == watched_.end()) continue;
    const uint32_t e = events[i].events;
    // A face that dropped a client while handling an earlier event no longer
    // watches its descriptor; follow() forgets it before the next one.
    members_[it->second.first].face->on_ready(fd, (e & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0,
                                              (e & EPOLLOUT) != 0);
    follow();
  }
}

void WaitGroup::service() {
  for (Member& m : members_) m.face->service();
  follow();
}

double WaitGroup::next_due() const {
  double due = std::numeric_limits<double>::infinity();
  for (const Member& m : members_) due = std::min(due, m.face->next_due());
  return due;
}

void WaitGroup::follow() {
  std::map<int, std::pair<std::size_t, uint32_t>> wanted;
  std::vector<Watch> w;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (quiet_ && members_[i].stores) continue;
    w.clear();
    members_[i].face->watches(w);
    for (const Watch& x : w) {
      if (x.fd < 0) continue;
      const uint32_t events = (x.read ? EPOLLIN : 0u) | (x.write ? EPOLLOUT : 0u);
      wanted[x.fd] = {i, events};
    }
  }
  for (const auto& [fd, had] : watched_)
    if (!wanted.contains(fd)) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly once closed
  for (const auto& [fd, want] : wanted) {
    epoll_event ev{};
    ev.events = want.second;
    ev.data.fd = fd;
    // Modified every time: a descriptor closed and a new one given the same
    // number in between left the set at its close, and is added again.
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT)
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
  watched_ = std::move(wanted);
}

}  // namespace tempbus
