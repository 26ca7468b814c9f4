#pragma once
// What the screens keep for themselves and the core never reads: which
// drawing is due, the views' channel window, the parameter view's cursor and
// entry, the module configuration, the array view's change box, the 8-second
// idle rule and the lines SELECT JOB shows. A headless core carries none of it.
#include <cstdint>
#include <string>
#include <vector>

namespace tempbus {

// Which screen the main loop's pass draws.
enum class ViewMode : int16_t { menu, line, array, param, bar_graph };
// The page of the parameter view; the module configuration runs on its
// cursor with the page at `configuration`.
enum class PvPage : int16_t { configuration = 0, one = 1, two = 2 };

struct ScreenState {
  // The views' channel window.
  int16_t view_first = 0;
  int16_t page_step = 0;
  int16_t module_first = 0;

  // What must be drawn, and which loop runs.
  bool view_drawn = false;
  bool menu_drawn = false;
  bool bg_drawn = false;
  bool view_loop = false;
  bool cfg_active = false;

  // Monotonic seconds of the last restart of the 8-second idle rule.
  double key_time = 0;

  // Parameter view and module configuration.
  PvPage pv_page = PvPage::configuration;
  int16_t pv_row = 0;
  int16_t pv_col = 0;
  int16_t pv_chan = 0;
  bool page_drawn = false;
  int16_t cfg_group = 0;
  std::string entry_text;
  std::string field_text;
  int16_t select_count = 0;
  int16_t store_value = 0;

  // Parameter change box of the array view.
  int16_t box_stage = 0;
  bool box_typed = false;
  std::string box_entry;
  int16_t box_channel = 0;
  int16_t box_column = 0;
  // A re-read (the link's event) asked the views to draw the table again; an
  // entry in progress in the change box survives that redraw.
  bool reread_redraw = false;

  // One line shown with the next menu drawing, naming a failed file operation.
  std::string menu_notice;
  // The channels whose change their controller did not take (the link's
  // write_failed event), oldest first, each once; named on SELECT JOB until
  // it has shown them.
  std::vector<int16_t> untaken_changes;
  // The line's trouble (lost, silent), shown on SELECT JOB for as long as it
  // lasts; empty while the link is fine. Due when SELECT JOB has yet to show
  // its latest text.
  std::string link_notice;
  bool link_notice_due = false;

  // Monotonic seconds at which the stop banner ends the program.
  double stop_at = 0;
};

}  // namespace tempbus
