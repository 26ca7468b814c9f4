#pragma once
// The one poll() of the program: sleeps until one of the fixed descriptors
// (the keyboard) or a registered source's socket is ready, a signal arrives,
// or the time is up, and hands each ready socket's readiness to its source.
// The console's terminal and serve both sleep here.
#include <initializer_list>

#include "platform/errors.h"
#include "platform/wait_source.h"

namespace tempbus {

// What was ready when the wait ended.
struct WaitResult {
  bool fixed = false;   // one of the fixed descriptors
  bool source = false;  // a source's socket (its source has been told)
};
// Waits at most `seconds` (to the microsecond); `sources` may be null. A
// source whose descriptor is no longer open is told it is readable. Throws
// WaitFailed when the poll fails.
WaitResult wait_on(std::initializer_list<int> fixed, SourceSet* sources, double seconds);
// serve's wait: no fixed descriptor.
inline WaitResult wait_on(SourceSet* sources, double seconds) { return wait_on({}, sources, seconds); }
// Waits at most `seconds` for descriptor `fd` to have bytes, or a signal.
void wait_readable(int fd, double seconds);

}  // namespace tempbus
