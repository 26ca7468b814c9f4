#pragma once
// How the controller link waits. Every loop of the link calls step() at its
// top and waits only through the pacer, so the same exchange runs under the
// console (which serves key events at every step) and in a headless job
// (which only sleeps).
#include "platform/clock.h"

namespace tempbus {

class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual double now() = 0;  // monotonic seconds
  // A checkpoint: whatever must run between two steps of the link runs here.
  virtual void step() = 0;
  // Sleeps until `deadline` (monotonic) or until something arrives.
  virtual void sleep_until(double deadline) = 0;
  // Waits until `seconds` have passed, stepping meanwhile.
  virtual void wait(double seconds) = 0;
  // Between begin_hold and end_hold the link holds the bus: what steps run may
  // take input but must not start work of their own.
  virtual void begin_hold() {}
  virtual void end_hold() {}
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

// The pacer of a headless job: the clock's time and its sleep, nothing to step.
class ClockPacer : public Pacer {
 public:
  explicit ClockPacer(Clock& clock) : clock_(clock) {}
  double now() override { return clock_.monotonic(); }
  void step() override {}
  void sleep_until(double deadline) override {
    const double remaining = deadline - now();
    if (remaining > 0) clock_.sleep(remaining);
  }
  void wait(double seconds) override {
    const double deadline = now() + seconds;
    while (now() < deadline) sleep_until(deadline);
  }

 private:
  Clock& clock_;
};

}  // namespace tempbus
