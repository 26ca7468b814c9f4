#include "link/link.h"
#include "shell/program.h"

namespace tempbus {

// Placeholder until the controller link lands: no bus traffic.
void poll_tick(Program&) {}
void bus_scan(Program&) {}

}  // namespace tempbus
