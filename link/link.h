#pragma once
// The controller link as the rest of the program calls it.
#include <functional>

namespace tempbus {

struct Core;

// The poll cycle, in one call that never blocks: moves the exchange in
// progress on and, when the kPollTick tick is due and the line is free, runs
// the tick (which starts at most one exchange). True when a tick ran.
inline constexpr double kPollTick = 0.55;
bool poll_tick(Core& p);
// When poll_tick next has something to do: the tick, or the end of the
// exchange in progress, or the next attempt to open a lost line again;
// kNever while no port is open otherwise.
double poll_due(Core& p);
// Runs the core until `done()` holds or `seconds` have passed: poll ticks and
// their exchanges, sleeping through the pacer until the next one is due.
// True when done() held. This is how anything without a main loop of its own
// (a job, a bridge pass, a test) lets the bus work.
bool run_core_until(Core& p, const std::function<bool()>& done, double seconds);
// Asks for a fresh reading of `channel`: its parameter set and its module's
// process values are read next, after the writes and read-backs that are due.
// False when a reading of it is already asked (the two fold into one).
bool ask_fresh(Core& p, int channel);
// Three blocking passes over channels 1..last asking every channel not read;
// F7 scans all 32 addresses. Its progress goes out as scan_asking and
// scan_result events.
inline constexpr int kScanPasses = 3;
inline constexpr double kScanFirstWait = 0.5;  // after the first request
inline constexpr double kScanStepWait = 0.4;   // after each request of a pass
void bus_scan(Core& p, int last = 32);
// The same scan a step at a time, for a screen that moves it on once per
// pass: the first request with its pause, then one channel of a pass (with
// its request and pause when it is not read yet). The pace is bus_scan's.
struct BusScan {
  int last = 32;
  int pass = -1;    // -1 until the first request is done
  int channel = 1;  // the channel the next step asks
  int shown = 1;    // the channel whose result the next step reports
  bool done() const { return pass >= kScanPasses; }
};
void bus_scan_step(Core& p, BusScan& scan);

}  // namespace tempbus
