#pragma once
// The controller link as the rest of the program calls it.
namespace tempbus {

struct Core;

// One bus transaction at most every kPollTick seconds; returns at once when
// none is due.
inline constexpr double kPollTick = 0.55;
void poll_tick(Core& p);
// Three blocking passes over channels 1..last asking every channel not read;
// F7 scans all 32 addresses. Its progress goes out as scan_asking and
// scan_result events.
inline constexpr int kScanPasses = 3;
inline constexpr double kScanFirstWait = 0.5;  // after the first request
inline constexpr double kScanStepWait = 0.4;   // after each request of a pass
void bus_scan(Core& p, int last = 32);

}  // namespace tempbus
