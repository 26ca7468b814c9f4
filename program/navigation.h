#pragma once
// The screens of the program and the one way from one to another. The shell,
// which knows every screen, fills the table; a screen below it goes to
// another through go_to without knowing who draws it.
#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace tempbus {

class Program;
struct LinkEvent;

enum class Screen {
  menu, line_view, array_view, param_view, bar_graph, configuration,
  file_load, file_save,  // the two file dialogues
  stop,
};
inline constexpr std::size_t kScreenCount = 9;

// Who reads the keyboard and polls the bus while a screen is shown.
enum class Pacing {
  main_loop,  // every pass: the menu's drawing, the poll tick, the screen's pass, an idle point
  own,        // the screen's pass reads one key and polls the bus itself if at all
};

struct ScreenEntry {
  // Entering the screen: its state, soft keys, enabled keys and handlers.
  std::function<void(Program&)> enter;
  // One pass of the main loop on the screen; true once the screen has ended.
  // A screen paced by the main loop has ended when another one is entered;
  // one with its own pacing runs its passes to its end.
  std::function<bool(Program&)> pass;
  Pacing pacing = Pacing::main_loop;
  // The screen keeps the keys: the presses of key events while it is shown
  // wait, and their handlers run once it has gone back to the menu, so a load
  // cannot start inside a save, nor the configuration in the middle of a bus
  // scan (the file dialogues, stop).
  bool keeps_keys = false;
  // The screen runs the poll cycle (through the main loop or its own pass).
  bool polls = false;
  // When the screen next shows something new of its own without a key or a
  // reply (a refresh, a clock text); empty for never.
  std::function<double(Program&)> due;

  // What happens below a screen and concerns it, whether it is shown or not.
  // The screen says what it does with it; whoever causes it tells every
  // screen and names none of their state. Empty for nothing.
  // A link event outside a bus scan (screen_link_event): the menu names the
  // line's trouble and the untaken changes, the array view draws its table
  // again.
  std::function<void(Program&, const LinkEvent&)> on_link_event;
  // The views' channel window has moved (F6/F7 in a view): the parameter
  // view's cursor follows it to the new module.
  std::function<void(Program&)> on_window_moved;
  // A one-line notice for the operator (a failed file operation, a file kept;
  // leave_notice): the menu shows it with its next drawing of SELECT JOB.
  std::function<void(Program&, const std::string&)> take_notice;
};
using ScreenTable = std::array<ScreenEntry, kScreenCount>;

// Enters screen `s` and makes it the current one. Every way back to the menu
// goes through here.
void go_to(Program& p, Screen s);
const ScreenEntry& screen_entry(const Program& p, Screen s);
// The earliest thing due on the current screen: its poll tick (or the end of
// the exchange in progress) and its own due time. The console sleeps until it.
double screen_due(Program& p);

}  // namespace tempbus
