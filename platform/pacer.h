#pragma once
// How the controller link waits. Every loop of the link calls step() at its
// top and waits only through the pacer, so the same exchange runs under the
// console (which takes keystrokes at a step and runs their handlers only at
// its own waits) and in a headless job (which only sleeps).
//
// An exchange does not block: it keys the transmitter, sends and returns;
// the rest (the hold time, the drain, RTS down) is line work that every step
// and every sleep of the pacer moves on when it is due.
#include <algorithm>
#include <functional>
#include <limits>

#include "platform/clock.h"

namespace tempbus {

inline constexpr double kNever = std::numeric_limits<double>::infinity();

// The exchange in progress, as the pacer sees it.
class LineWork {
 public:
  virtual ~LineWork() = default;
  // Monotonic time of its next step; kNever when no exchange is in progress.
  virtual double line_due() = 0;
  // Does the steps that are due (the hold over, the output drained, RTS
  // down); never blocks. A failing port is taken as the line lost, with RTS
  // lowered where it still can be; other failures throw OperationError with
  // RTS lowered.
  virtual void line_advance() = 0;
  // True while the exchange keys the transmitter.
  virtual bool line_busy() = 0;
  // The line's descriptor while a reply is awaited, for the program's one
  // wait to watch besides its own; -1 otherwise (no reply expected, or a line
  // without a descriptor), so that an idle bus costs no wake-ups.
  virtual int line_fd() { return -1; }
};

class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual double now() = 0;  // monotonic seconds
  // A checkpoint of the link: the line moves on and input is taken; no
  // other work starts here.
  virtual void step() = 0;
  // Sleeps until `deadline` (monotonic) or until something arrives.
  virtual void sleep_until(double deadline) = 0;
  // Waits until `seconds` have passed, stepping meanwhile (the console serves
  // key events at this wait, outside a running handler).
  virtual void wait(double seconds) = 0;
  // Between begin_hold and end_hold the link holds the bus: what steps run may
  // take input but must not start work of their own.
  virtual void begin_hold() {}
  virtual void end_hold() {}

  // The link registers its exchange here when it starts one.
  void drive(LineWork* line) { line_ = line; }
  bool line_busy() const { return line_ != nullptr && line_->line_busy(); }
  int line_fd() const { return line_ == nullptr ? -1 : line_->line_fd(); }
  // True when the pacer's sleeps end on the line's descriptor (line_fd): the
  // link then need not look at the line while it waits for a reply.
  virtual bool watches_line() const { return false; }

 protected:
  // Moves the line on when it is due, or whenever a reply is awaited on a
  // descriptor (the wait may have ended because bytes arrived); returns when
  // it is due next.
  double attend_line(double now) {
    if (line_ == nullptr) return kNever;
    if (now >= line_->line_due() || line_->line_fd() >= 0) line_->line_advance();
    return line_->line_due();
  }

 private:
  LineWork* line_ = nullptr;
};

// Holds the pacer for its lifetime.
class PacerHold {
 public:
  explicit PacerHold(Pacer& pacer) : pacer_(pacer) { pacer_.begin_hold(); }
  PacerHold(const PacerHold&) = delete;
  PacerHold& operator=(const PacerHold&) = delete;
  ~PacerHold() { pacer_.end_hold(); }

 private:
  Pacer& pacer_;
};

// The pacer of a headless job: the clock's time and its sleep, and the line
// moved on whenever it is due. With `wait_line` set, a sleep while a reply is
// awaited ends as soon as the line's descriptor has bytes.
class ClockPacer : public Pacer {
 public:
  explicit ClockPacer(Clock& clock) : clock_(clock) {}
  double now() override { return clock_.monotonic(); }
  void step() override { attend_line(now()); }
  void sleep_until(double deadline) override {
    const double wake = std::min(deadline, attend_line(now()));
    const double remaining = wake - now();
    if (remaining > 0) {
      const int fd = line_fd();
      if (fd >= 0 && wait_line) wait_line(fd, remaining);
      else clock_.sleep(remaining);
    }
    attend_line(now());
  }
  void wait(double seconds) override {
    const double deadline = now() + seconds;
    while (now() < deadline) sleep_until(deadline);
  }

  bool watches_line() const override { return static_cast<bool>(wait_line); }

  // Sleeps at most `seconds` on descriptor `fd` (platform/posix/fd_wait.h).
  std::function<void(int fd, double seconds)> wait_line;

 private:
  Clock& clock_;
};

}  // namespace tempbus
