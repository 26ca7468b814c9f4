#pragma once
// The monitoring views and the paging keys they share.
#include <cstdint>
#include <string>

namespace tempbus {

class Program;
struct LinkEvent;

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
ViewsState& views(Program& p);

void line_view_pass(Program& p);
void array_view_pass(Program& p);
void bar_graph_view(Program& p);
// When the array view's blocks are drawn again for a change box left alone.
double array_view_due(Program& p);
// The array view's link events: a channel asked again is drawn anew when its
// answer is in, and an entry in progress in the change box survives that
// redraw.
void array_view_link_event(Program& p, const LinkEvent& e);
// When the bar graph's clock text (hours and minutes) changes next.
double bar_graph_due(Program& p);

// F6/F7: the window moves on or back by the view's step, and every screen
// is told (ScreenEntry::on_window_moved).
void page_forward(Program& p);
void page_back(Program& p);
// Prints the banner (or blanks) at the cursor.
void link_error_banner(Program& p);

// Paging steps: the line view is six channels wide and pages by two, so that
// successive windows overlap by four; the other views page by one module.
inline constexpr int16_t kLineViewStep = 2;
inline constexpr int16_t kModuleStep = 4;

// Sets the paging step of the view being shown and binds F6/F7 to paging.
void bind_paging_keys(Program& p, int16_t step);

// One parameter row of the line view for `par` column `col`, at the cursor's row.
void line_view_row(Program& p, int col);

// The parameter change box of the array view: its state, its frame and
// captions, the reset to the channel field, and the handling of at most one
// key per pass.
struct ChangeBoxState {
  int16_t stage = 0;  // 0 channel, 1 parameter, 2 value
  bool typed = false;
  std::string entry;
  int16_t channel = 0;
  int16_t column = 0;
};
ChangeBoxState& change_box(Program& p);
void change_box_frame(Program& p);
void change_box_reset(Program& p);
void change_box_key(Program& p);

}  // namespace tempbus
