#pragma once
// The controller link as the rest of the program calls it.
namespace tempbus {

struct Core;

// One bus transaction at most every 0.55 s; returns at once when none is due.
void poll_tick(Core& p);
// Three blocking passes over channels 1..32 asking every channel not read.
// Its progress goes out as scan_asking and scan_result events.
void bus_scan(Core& p);

}  // namespace tempbus
