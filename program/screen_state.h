#pragma once
// What the screens keep for themselves and the core never reads: the array
// view's change box, and the redraw a re-read asks of it.
#include <cstdint>
#include <string>

namespace tempbus {

struct ScreenState {
  // Parameter change box of the array view.
  int16_t box_stage = 0;
  bool box_typed = false;
  std::string box_entry;
  int16_t box_channel = 0;
  int16_t box_column = 0;
  // A re-read (the link's event) asked the views to draw the table again; an
  // entry in progress in the change box survives that redraw.
  bool reread_redraw = false;
};

}  // namespace tempbus
