#pragma once
// The deterministic platform: a fake terminal whose keys are scripted and whose
// screen is the presented cell model, and a virtual clock that advances only
// when the program sleeps. Waits therefore take no real time: a 49-second bus
// scan runs in milliseconds, and the clock can start just before midnight.
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/terminal.h"

namespace tempbus {

class FakePlatform : public Terminal, public Clock, public Poller {
 public:
  explicit FakePlatform(WallTime start = WallTime{2026, 12, 21, 10, 0, 0, 0});

  // Terminal
  void present(const ScreenCells& cells, int cursor_row, int cursor_col) override;
  std::vector<KeyPress> take_keys() override;
  // The console's wait: time advances to the next key or `seconds` on; a
  // source's socket here is always ready: each is handed to its source after the wait.
  void wait_for_input(double seconds, EventLoop& also) override;
  // Time advances to the next key or `seconds` on.
  void wait_for_input(double seconds);

  // Poller: the wait of a loop on the virtual clock (serve's, in scenarios):
  // time advances as at wait_for_input (the fixed descriptors have no bytes
  // here), then every watched descriptor is handed to its source as ready.
  WaitResult wait(std::initializer_list<int> fixed, EventLoop* loop, double seconds) override;

  // Clock
  double monotonic() override { return now_; }
  WallTime wall() override;
  // A headless run sleeps on the virtual clock: time advances at once.
  void sleep(double seconds) override;

  // A keystroke that arrives now, or at monotonic time `at`.
  void press(KeyPress k) { press_at(now_, k); }
  void press_at(double at, KeyPress k);

  // The program may sleep up to `limit`; when it reaches it at a sleep, the
  // hook runs (the scenario harness parks the program there).
  void set_limit(std::optional<double> limit) { limit_ = limit; }
  void set_limit_hook(std::function<void()> hook) { limit_hook_ = std::move(hook); }

  // A terminal too small for the screen: keystrokes arriving meanwhile are dropped.
  void set_too_small(bool small) { too_small_ = small; }

  const ScreenCells& presented() const { return presented_; }
  // How often the program has gone to sleep waiting for input.
  int sleeps() const { return sleeps_; }
  double now() const { return now_; }

 private:
  struct Scheduled {
    double at;
    KeyPress key;
  };
  double now_ = 1000.0;  // monotonic seconds; arbitrary origin
  double origin_ = 1000.0;
  WallTime start_;
  std::deque<Scheduled> keys_;
  std::optional<double> limit_;
  std::function<void()> limit_hook_;
  ScreenCells presented_{};
  bool too_small_ = false;
  int sleeps_ = 0;
};

}  // namespace tempbus
