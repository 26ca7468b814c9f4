#pragma once
// The one loop of the program, shared by the console and serve: the sources
// it waits on besides the keyboard (the broker's socket, a listener and each
// of its clients, the line while a reply is awaited), one heap of timers, and
// the sources that ended, freed after the pass that retired them.
//
// A pass: service() runs the due timers and every source's due work; the
// wait (a Poller: platform/posix/fd_wait.h on the real system, the fake platform's
// virtual clock in scenarios) sleeps on watches() until next_due() and hands
// each ready descriptor to ready() by its registration; end_pass() frees what
// was retired meanwhile.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/pacer.h"

namespace tempbus {

// A source of the loop. It sleeps on fd() (for writing too while
// wants_write()) and until next_due(); readiness comes to on_ready(), and
// service() runs on every pass and at the latest by next_due().
class WaitSource {
 public:
  virtual ~WaitSource() = default;
  virtual int fd() const = 0;  // -1: nothing to watch now (a timer, a client not yet connected)
  virtual bool wants_write() const = 0;
  virtual void on_ready(bool readable, bool writable) = 0;
  virtual void service() = 0;
  virtual double next_due() const = 0;  // monotonic seconds; kNever for nothing due
};

class EventLoop {
 public:
  // A registration: never used twice in the loop's life, so readiness taken
  // for a source that left never reaches one registered after it, even at
  // the same address.
  using SourceId = uint64_t;
  using TimerId = uint64_t;

  // The timers run on `clock`; a loop without one has no timers that fire.
  explicit EventLoop(Clock* clock = nullptr) : clock_(clock) {}
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Whether a source is watched while the owner holds the loop (hold()):
  // the console's keyboard and the line are; a face's socket is not, since
  // what it does may change the table, as a key handler does.
  enum class Watched : uint8_t { unless_held, always };

  // Sources are added and removed while the loop runs (a listener adds a
  // client from its on_ready, a client that hangs up leaves from its own). A
  // source removed during a pass is told nothing more; one added is served
  // from the next pass on. Adding a registered source keeps its registration.
  SourceId add(WaitSource& s, Watched watched = Watched::unless_held);
  void remove(WaitSource& s);
  // A source that ended and is owned by nobody else: it leaves the loop now
  // and is freed after the pass (never inside its own call).
  void retire(std::unique_ptr<WaitSource> s);
  bool contains(const WaitSource& s) const { return find(s) != nullptr; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // While held, watches() leaves out the sources added unless_held; their
  // due work still runs. The console holds it during a send and a key handler.
  void hold(bool held) { held_ = held; }

  // A deadline: `fn` runs once at the first pass at or after `when`
  // (monotonic seconds). Cancelling a fired or cancelled timer does nothing.
  TimerId add_timer(double when, std::function<void()> fn);
  void cancel(TimerId id);
  std::size_t timers() const { return heap_.size(); }

  // The due timers, then every source's due work; then what was retired is freed.
  void service();
  // The earliest due time of a timer or a source; kNever with none.
  double next_due() const;

  // The descriptors to sleep on now.
  struct Watch {
    int fd;
    bool write;
    SourceId id;
  };
  std::vector<Watch> watches() const;
  // Hands readiness to the source registered as `id`, unless it left since
  // the watch was taken.
  void ready(SourceId id, bool readable, bool writable);
  // Frees what was retired during the pass.
  void end_pass();

 private:
  struct Entry {
    WaitSource* source;
    SourceId id;
    Watched watched;
  };
  struct Timer {
    double when;
    TimerId id;
    std::function<void()> fn;
  };
  const Entry* find(const WaitSource& s) const;
  const Entry* find(SourceId id) const;

  void run_timers(double now);

  Clock* clock_;
  std::vector<Entry> entries_;
  SourceId next_id_ = 1;
  std::vector<Timer> heap_;  // a min-heap on `when`
  bool held_ = false;
  int depth_ = 0;  // inside a source's or a timer's call
  TimerId next_timer_ = 1;
  std::vector<std::unique_ptr<WaitSource>> retired_;
};

// A deadline that moves with its owner's state (the line's next step, a
// screen's due time, the poll tick): one timer of the loop, put on the heap
// again only when its time changed. `fn` runs when it comes up, after which
// it is off the heap until set again; it may set it again itself.
class Deadline {
 public:
  explicit Deadline(EventLoop& loop, std::function<void()> fn = {}) : loop_(loop), fn_(std::move(fn)) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { loop_.cancel(id_); }
  // kNever takes it off the heap.
  void set(double when);
  double when() const { return when_; }
  bool pending() const { return id_ != 0; }

 private:
  EventLoop& loop_;
  std::function<void()> fn_;
  EventLoop::TimerId id_ = 0;
  double when_ = kNever;
};

// The line's descriptor as a source of the loop: watched while a reply is
// awaited (the pacer's line_fd(), -1 otherwise), so that its bytes end the
// wait; the pacer's next step reads them.
class LineSource : public WaitSource {
 public:
  explicit LineSource(const Pacer& pacer) : pacer_(pacer) {}
  int fd() const override { return pacer_.line_fd(); }
  bool wants_write() const override { return false; }
  void on_ready(bool, bool) override {}
  void service() override {}
  double next_due() const override { return kNever; }

 private:
  const Pacer& pacer_;
};

// What was ready when a wait ended.
struct WaitResult {
  bool fixed = false;   // one of the fixed descriptors
  bool source = false;  // a source's socket (its source has been told)
};

// The wait of a loop: sleeps until one of the fixed descriptors (the
// keyboard, the line) or a source's descriptor is ready, a signal arrives or
// `seconds` are up, and hands each ready descriptor to its source. The POSIX
// side is ppoll (platform/posix/fd_wait.h); the fake platform's advances its
// virtual clock.
class Poller {
 public:
  virtual ~Poller() = default;
  // `loop` may be null. Throws WaitFailed when the wait cannot be made.
  virtual WaitResult wait(std::initializer_list<int> fixed, EventLoop* loop, double seconds) = 0;
};

}  // namespace tempbus
