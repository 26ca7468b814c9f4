#pragma once
// The signals that concern a full-screen program: SIGTERM, SIGHUP, SIGINT and SIGQUIT
// ask it to end (it ends cleanly at its next keyboard check), SIGWINCH tells
// it the window changed, and a crash (SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
// SIGILL) puts the terminal back before the process dies as it would have.
namespace tempbus::signals {

// Installs the handlers (once; later calls only replace the hook). `restore`
// runs inside a signal handler on a crash or on a second request to end, so it
// may use async-signal-safe calls only.
void install(void (*restore)());

// From now on SIGHUP asks to read the settings again instead of ending the
// program (a service's reload); take_hangup() tells it once per arrival.
void hangup_reloads();
bool take_hangup();

// The signal that asked the program to end, or 0.
int terminating_signal();
// Records a request to end that did not come as a signal (the terminal hung up).
void request_end(int signal_number);
// True once after each change of the window size.
bool take_resize();
// Readable whenever a signal arrived since the last drain(); for poll().
int wake_fd();
void drain();

}  // namespace tempbus::signals
