#pragma once
// The decoded parameter view and the module configuration.
#include <cstdint>
#include <string>

namespace tempbus {

class Program;

// The page of the parameter view; the module configuration runs on its
// cursor with the page at `configuration`.
enum class PvPage : int16_t { configuration = 0, one = 1, two = 2 };

// The parameter view: its page, its cursor (which the module configuration
// runs on too) and the value being typed.
struct ParamViewState {
  PvPage page = PvPage::configuration;
  int16_t row = 0;
  int16_t col = 0;
  int16_t chan = 0;
  bool drawn = false;    // the page is up
  bool running = false;  // until F9 ends the view
  std::string entry_text;
  std::string field_text;
  int16_t select_count = 0;
  int16_t store_value = 0;
};
ParamViewState& param_view(Program& p);

// The parameter view: its start when it is entered, then one pass at a time.
// A pass reads at most one key; the view polls the bus itself. A pass returns
// true once the view has ended after F9.
void param_view_start(Program& p);
// When a page left alone is drawn again (with the clock text).
double param_view_due(Program& p);
bool param_view_pass(Program& p);
// The views' window has moved: the page is drawn anew, and the cursor goes to
// the new module's first channel (while the view runs, to its first field).
void param_view_window_moved(Program& p);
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
