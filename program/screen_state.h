#pragma once
// What the screens keep for themselves and the core never reads, one part
// for each screen that owns it: the views' channel window, the array view's
// change box, the parameter view's cursor and entry, the module
// configuration, and the menu's notices. The program holds one of each
// (p.views, p.change_box, p.param_view, p.module_config, p.menu); the file
// dialogues and the stop banner keep theirs inside their screens. A headless
// core carries none of it.
//
// They are declared here, below every screen, because a screen's state is
// also written from below it: the views' paging moves the parameter view's
// cursor, the link's events ask the views for a redraw and post on the menu,
// and a failed file operation leaves its notice for the menu.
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

// The parameter change box of the array view.
struct ChangeBoxState {
  int16_t stage = 0;  // 0 channel, 1 parameter, 2 value
  bool typed = false;
  std::string entry;
  int16_t channel = 0;
  int16_t column = 0;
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

// F8, the naming screen.
struct ModuleConfigState {
  int16_t group = 0;    // which 16 channels are shown
  bool active = false;  // until F9 ends it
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
