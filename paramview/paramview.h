#pragma once
// The decoded parameter view and the module configuration.
#include <cstdint>

namespace tempbus {

class Program;

// The parameter view: its start when it is entered, then one pass at a time.
// A pass reads at most one key; the view polls the bus itself. A pass returns
// true once the view has ended after F9.
void param_view_start(Program& p);
// When a page left alone is drawn again (with the clock text).
double param_view_due(Program& p);
bool param_view_pass(Program& p);
// F8, the naming screen: its state, its start, then one pass (one key) at a time; true
// once it has ended after F9.
void module_configuration_start(Program& p);
bool module_configuration_pass(Program& p);
struct ModuleConfigState {
  int16_t group = 0;    // which 16 channels are shown
  bool active = false;  // until F9 ends it
};
ModuleConfigState& module_config(Program& p);

}  // namespace tempbus
