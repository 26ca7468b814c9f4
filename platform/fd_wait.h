#pragma once
// The one poll() of a program without a terminal: sleeps until a wait
// source's socket is ready, a signal arrives, or the time is up, and hands the
// socket's readiness to the source.
#include "platform/wait_source.h"

namespace tempbus {

// Waits at most `seconds`; `source` may be null.
void wait_on(WaitSource* source, double seconds);

}  // namespace tempbus
