#pragma once
// The controller link as the rest of the program calls it.
namespace tempbus {

class Program;

// One bus transaction at most every 0.55 s; returns at once when none is due.
void poll_tick(Program& p);
// Three blocking passes over channels 1..32 asking every channel not read.
void bus_scan(Program& p);

}  // namespace tempbus
