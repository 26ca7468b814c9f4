#pragma once
// The POSIX side of the loop's wait: one ppoll() that sleeps until one of the
// fixed descriptors (the keyboard, the line) or a registered source's
// descriptor is ready, a signal arrives, or the time is up, and hands each
// ready descriptor's readiness to its source by its registration. The
// console's terminal and serve both sleep here.
#include <initializer_list>

#include "platform/errors.h"
#include "platform/event_loop.h"

namespace tempbus {

// Waits at most `seconds` (to the microsecond); `loop` may be null. A
// source whose descriptor is no longer open is told it is readable; a signal
// ends the wait quietly. Throws WaitFailed when the poll fails otherwise.
// The retired sources are freed after the readiness is handed out.
WaitResult wait_on(std::initializer_list<int> fixed, EventLoop* loop, double seconds);
// serve's wait: no fixed descriptor.
inline WaitResult wait_on(EventLoop* loop, double seconds) { return wait_on({}, loop, seconds); }
// Waits at most `seconds` for descriptor `fd` to have bytes, or a signal.
void wait_readable(int fd, double seconds);

// wait_on as the loop's Poller.
class PosixPoller : public Poller {
 public:
  WaitResult wait(std::initializer_list<int> fixed, EventLoop* loop, double seconds) override {
    return wait_on(fixed, loop, seconds);
  }
};

}  // namespace tempbus
