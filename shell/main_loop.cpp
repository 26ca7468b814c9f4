// The main loop: menu, poll tick and one pass of the active view, endlessly.
// Any operation error abandons the running work and lands here, back on the
// menu, with the table and every other state kept.
#include "link/link.h"
#include "paramview/paramview.h"
#include "shell/program.h"
#include "shell/shell.h"
#include "views/views.h"

namespace tempbus {
namespace {

void recover(Program& p) {
  p.st.view_mode = 0;
  p.st.menu_drawn = 0;
  menu_setup(p);
  p.con.discard_one_key();
  p.con.softkeys_show();
}

void run_passes(Program& p) {
  menu_setup(p);
  for (;;) {
    arm_keys(p);
    menu_screen(p);
    poll_tick(p);
    switch (p.st.view_mode) {
      case 1: line_view_pass(p); break;
      case 2: array_view_pass(p); break;
      case 3: param_view(p); break;
      case 4: bar_graph_view(p); break;
      default: break;
    }
    p.con.idle();
  }
}

}  // namespace

void main_loop(Program& p) {
  for (;;) {
    try {
      run_passes(p);
    } catch (const OperationError&) {
      try {
        recover(p);
      } catch (const OperationError&) {
        // The next pass recovers again.
      }
    }
  }
}

}  // namespace tempbus
