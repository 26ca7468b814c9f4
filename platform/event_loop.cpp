#include "platform/event_loop.h"

#include <algorithm>

namespace tempbus {
namespace {

// The heap's order: the earliest deadline on top, ties in the order added.
bool later(double a_when, uint64_t a_id, double b_when, uint64_t b_id) {
  return a_when != b_when ? a_when > b_when : a_id > b_id;
}

// Counts a call into a source or a timer, also when it throws.
struct Depth {
  explicit Depth(int& d) : depth(d) { ++depth; }
  ~Depth() { --depth; }
  int& depth;
};

}  // namespace

const EventLoop::Entry* EventLoop::find(const WaitSource& s) const {
  for (const Entry& e : entries_)
    if (e.source == &s) return &e;
  return nullptr;
}

const EventLoop::Entry* EventLoop::find(SourceId id) const {
  for (const Entry& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

EventLoop::SourceId EventLoop::add(WaitSource& s, Watched watched) {
  if (const Entry* e = find(s)) return e->id;
  entries_.push_back(Entry{&s, next_id_++, watched});
  return entries_.back().id;
}

void EventLoop::remove(WaitSource& s) {
  std::erase_if(entries_, [&s](const Entry& e) { return e.source == &s; });
}

void EventLoop::retire(std::unique_ptr<WaitSource> s) {
  if (s == nullptr) return;
  remove(*s);
  retired_.push_back(std::move(s));
}

EventLoop::TimerId EventLoop::add_timer(double when, std::function<void()> fn) {
  const TimerId id = next_timer_++;
  heap_.push_back(Timer{when, id, std::move(fn)});
  std::push_heap(heap_.begin(), heap_.end(),
                 [](const Timer& a, const Timer& b) { return later(a.when, a.id, b.when, b.id); });
  return id;
}

void EventLoop::cancel(TimerId id) {
  if (id == 0) return;
  // The heap holds a handful of deadlines: taking one out and ordering the
  // rest again costs less than keeping the dead ones until they come up.
  const auto it = std::find_if(heap_.begin(), heap_.end(), [id](const Timer& t) { return t.id == id; });
  if (it == heap_.end()) return;
  heap_.erase(it);
  std::make_heap(heap_.begin(), heap_.end(),
                 [](const Timer& a, const Timer& b) { return later(a.when, a.id, b.when, b.id); });
}

void EventLoop::run_timers(double now) {
  const Depth in(depth_);
  // Only timers set before this pass run in it: one that sets itself again
  // for now runs at the next pass, not in an endless loop here. One at a
  // time off the heap, so that a timer may cancel those still on it.
  const TimerId before = next_timer_;
  const auto order = [](const Timer& a, const Timer& b) { return later(a.when, a.id, b.when, b.id); };
  while (!heap_.empty() && heap_.front().when <= now && heap_.front().id < before) {
    std::pop_heap(heap_.begin(), heap_.end(), order);
    Timer t = std::move(heap_.back());
    heap_.pop_back();
    if (t.fn) t.fn();
  }
}

void EventLoop::service() {
  if (clock_ != nullptr) run_timers(clock_->monotonic());
  {
    const Depth in(depth_);
    std::vector<SourceId> ids;
    ids.reserve(entries_.size());
    for (const Entry& e : entries_) ids.push_back(e.id);
    for (SourceId id : ids)
      if (const Entry* e = find(id)) e->source->service();
  }
  end_pass();
}

double EventLoop::next_due() const {
  double due = heap_.empty() ? kNever : heap_.front().when;
  for (const Entry& e : entries_) due = std::min(due, e.source->next_due());
  return due;
}

std::vector<EventLoop::Watch> EventLoop::watches() const {
  std::vector<Watch> w;
  for (const Entry& e : entries_)
    if (e.source->fd() >= 0 && (!held_ || e.watched == Watched::always)) w.push_back(Watch{e.source->fd(), e.source->wants_write(), e.id});
  return w;
}

void EventLoop::ready(SourceId id, bool readable, bool writable) {
  const Entry* e = find(id);
  if (e == nullptr) return;
  const Depth in(depth_);
  e->source->on_ready(readable, writable);
}

void EventLoop::end_pass() {
  // Not from inside a source's call (a source's call that waits again): the
  // source whose call it is may be among them.
  if (depth_ == 0) retired_.clear();
}

void Deadline::set(double when) {
  if (when == when_ && id_ != 0) return;
  loop_.cancel(id_);
  id_ = 0;
  when_ = when;
  if (when == kNever) return;
  id_ = loop_.add_timer(when, [this] {
    id_ = 0;
    when_ = kNever;
    if (fn_) fn_();
  });
}

}  // namespace tempbus
