#pragma once
// The sources one loop waits on besides the keyboard and the bus: the socket
// of a network client, a listener and each of its clients, a timer. The loop
// sleeps on every source's fd() (for writing too while wants_write()) and
// until the earliest next_due(), hands readiness to on_ready(), and calls
// service() on every pass and at the latest by next_due().
#include <algorithm>
#include <vector>

#include "platform/pacer.h"

namespace tempbus {

class WaitSource {
 public:
  virtual ~WaitSource() = default;
  virtual int fd() const = 0;  // -1: nothing to watch now (a timer, a client not yet connected)
  virtual bool wants_write() const = 0;
  virtual void on_ready(bool readable, bool writable) = 0;
  virtual void service() = 0;
  virtual double next_due() const = 0;  // monotonic seconds; kNever for nothing due
};

// The registry of one loop: any number of sources, added and removed while
// the loop runs (a listener adds a client from its on_ready, a client that
// hangs up removes itself from its own). A source removed during a pass is
// told nothing more; one added is served from the next pass on.
class SourceSet {
 public:
  void add(WaitSource& s) {
    if (std::find(list_.begin(), list_.end(), &s) == list_.end()) list_.push_back(&s);
  }
  void remove(WaitSource& s) { list_.erase(std::remove(list_.begin(), list_.end(), &s), list_.end()); }
  bool contains(const WaitSource& s) const { return std::find(list_.begin(), list_.end(), &s) != list_.end(); }
  bool empty() const { return list_.empty(); }
  std::size_t size() const { return list_.size(); }

  // Every source's due work.
  void service() {
    for (WaitSource* s : snapshot())
      if (contains(*s)) s->service();
  }
  // The earliest due time of any source; kNever with none.
  double next_due() const {
    double due = kNever;
    for (const WaitSource* s : list_) due = std::min(due, s->next_due());
    return due;
  }
  // The descriptors to sleep on now.
  struct Watch {
    int fd;
    bool write;
    WaitSource* source;
  };
  std::vector<Watch> watches() const {
    std::vector<Watch> w;
    for (WaitSource* s : list_)
      if (s->fd() >= 0) w.push_back(Watch{s->fd(), s->wants_write(), s});
    return w;
  }
  // Hands readiness to a source, unless it was removed since the watch was taken.
  void ready(WaitSource& s, bool readable, bool writable) {
    if (contains(s)) s.on_ready(readable, writable);
  }

 private:
  std::vector<WaitSource*> snapshot() const { return list_; }
  std::vector<WaitSource*> list_;
};

}  // namespace tempbus
