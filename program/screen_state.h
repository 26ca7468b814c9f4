#pragma once
// The parts of what the screens keep for themselves (the core never reads
// them) that are also written from below their screen, so they are declared
// here, below every screen: the views' channel window (the link's events ask
// the views for a redraw), the parameter view's cursor and entry (the views'
// paging moves the cursor), and the menu's notices (the link's events and a
// failed file operation post on it). The program holds one of each (p.views,
// p.param_view, p.menu). The parts only their own screen touches are declared
// with it and held in Program::parts (program/screen_parts.h): the array
// view's change box (views/views.h), the module configuration
// (paramview/paramview.h); the file dialogues and the stop banner keep theirs
// inside their screen entries. A headless core carries none of it.
#include <cstdint>
#include <string>
#include <vector>

namespace tempbus {

// Which screen the main loop's pass draws.
enum class ViewMode : int16_t { menu, line, array, param, bar_graph };
// The page of the parameter view; the module configuration runs on its
// cursor with the page at `configuration`.
enum class PvPage : int16_t { configuration = 0, one = 1, two = 2 };

// The monitoring views: the channel window they share, what is drawn, and the
// 8-second idle rule of the array view (which the parameter view's refresh
// keeps too).
struct ViewsState {
  int16_t first = 0;         // the first channel of the window
  int16_t step = 0;          // F6/F7 move the window by this many channels
  int16_t module_first = 0;  // the first channel of the window's module
  bool drawn = false;        // the line or array view's fixed part is up
  bool bar_drawn = false;    // the bar graph's fixed part is up
  // Monotonic seconds of the last restart of the 8-second idle rule.
  double key_time = 0;
  // A re-read (the link's event) asked the views to draw the table again; an
  // entry in progress in the change box survives that redraw.
  bool reread_redraw = false;
};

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

// SELECT JOB: whether it is drawn, and the notices it shows.
struct MenuState {
  bool drawn = false;
  // One line shown with the next menu drawing, naming a failed file operation.
  std::string notice;
  // The channels whose change their controller did not take (the link's
  // write_failed event), oldest first, each once; named on SELECT JOB until
  // it has shown them.
  std::vector<int16_t> untaken_changes;
  // The line's trouble (lost, silent), shown on SELECT JOB for as long as it
  // lasts; empty while the link is fine. Due when SELECT JOB has yet to show
  // its latest text.
  std::string link_notice;
  bool link_notice_due = false;
};

}  // namespace tempbus
