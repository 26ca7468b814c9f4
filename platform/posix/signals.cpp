/*
 * Handlers record a signal in a flag and write a byte to a pipe, so that a loop polling wake_fd()
 * wakes and asks the flags outside the handler. Call drain() before asking them: a signal that
 * arrives in between makes the pipe readable again and is not missed. A crash or a second request
 * to end runs the restore hook and dies by the same signal.
 */
#include "platform/posix/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tempbus::signals {

namespace {

volatile sig_atomic_t g_terminating = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_hangup = 0;
std::atomic<void (*)()> g_restore{nullptr};
int g_pipe[2] = {-1, -1};
bool g_installed = false;

void wake() {
  // The interrupted code may be about to read errno, and a full pipe fails this write with EAGAIN.
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] ssize_t r = ::write(g_pipe[1], &b, 1);
  errno = saved;
}

void run_restore() {
  if (auto f = g_restore.load()) f();
}

// A signal is blocked while its own handler runs, so the raise stays pending and kills the process
// once the handler returns.
void die_as(int sig) {
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_terminate(int sig) {
  if (g_terminating != 0) {
    // Asked a second time: the program did not get to end by itself.
    run_restore();
    die_as(sig);
    return;
  }
  g_terminating = sig;
  wake();
}

void on_resize(int) {
  g_resized = 1;
  wake();
}

void on_hangup(int) {
  g_hangup = 1;
  wake();
}

void on_crash(int sig) {
  run_restore();
  die_as(sig);
}

void handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void install(void (*restore)()) {
  g_restore = restore;
  if (g_installed) return;
  g_installed = true;
  if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) handle(sig, on_terminate);
  handle(SIGWINCH, on_resize);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) handle(sig, on_crash);
  // A TCP server that goes away must become an error of the port, not a kill.
  ::signal(SIGPIPE, SIG_IGN);
}

void hangup_reloads() { handle(SIGHUP, on_hangup); }

bool take_hangup() {
  if (g_hangup == 0) return false;
  // Cleared before the caller reloads, so a SIGHUP during the reload counts anew.
  g_hangup = 0;
  return true;
}

int terminating_signal() { return g_terminating; }

void request_end(int signal_number) {
  if (g_terminating == 0) g_terminating = signal_number;
}

bool take_resize() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

int wake_fd() { return g_pipe[0]; }

void drain() {
  char buf[64];
  while (g_pipe[0] >= 0 && ::read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace tempbus::signals
