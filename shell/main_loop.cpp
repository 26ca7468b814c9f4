// The main loop: menu, poll tick and one pass of the active view, endlessly.
// Any operation error abandons the running work and lands here, back on the
// menu, with the table and every other state kept.
#include "link/link.h"
#include "program/program.h"
#include "shell/shell.h"

namespace tempbus {
namespace {

void recover(Program& p) {
  go_to(p, Screen::menu);
  p.con.discard_one_key();
  p.con.softkeys_show();
}

void run_passes(Program& p) {
  menu_setup(p);
  Screen running = p.current;
  for (;;) {
    const ScreenEntry& screen = screen_entry(p, running);
    if (screen.pacing == Pacing::own) {
      // Runs to its end, even after F9 has entered the menu: keys typed
      // before F9 are still the screen's.
      if (screen.pass && !screen.pass(p)) continue;
    } else {
      screen_entry(p, Screen::menu).pass(p);
      poll_tick(p);
      // A key handled during the tick may have chosen another screen.
      running = p.current;
      const ScreenEntry& view = screen_entry(p, running);
      if (running != Screen::menu && view.pacing == Pacing::main_loop && view.pass) view.pass(p);
    }
    p.con.idle();
    running = p.current;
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
