#pragma once
// The one poll() of a program without a terminal: sleeps until a wait
// source's socket is ready, a signal arrives, or the time is up, and hands the
// socket's readiness to the source.
#include "platform/wait_source.h"

namespace tempbus {

// Waits at most `seconds`; `source` may be null. `line_fd`, when not -1, is
// the line while a reply is awaited: the wait also ends when it has bytes.
void wait_on(WaitSource* source, double seconds, int line_fd = -1);
// Waits at most `seconds` for descriptor `fd` to have bytes, or a signal.
void wait_readable(int fd, double seconds);

}  // namespace tempbus
