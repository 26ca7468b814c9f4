// The main loop: menu, poll tick and one pass of the active view, endlessly.
// Any operation error abandons the running work and lands here, back on the
// menu, with the table and every other state kept.
#include <cstdint>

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

// What the last pass of a view was drawn from: a pass that would draw nothing
// new (no key, no tick, no exchange ended, no change of the line's health,
// nothing due on the screen) does not run.
struct Drawn {
  Screen screen = Screen::stop;
  uint64_t activity = 0;
  uint32_t exchanges = 0;
  LinkStatus health = LinkStatus::ok;  // the banner shows it
  double due = kNever;

  bool stale(Program& p, Screen s, bool ticked) const {
    return ticked || s != screen || p.con.activity() != activity || p.core.link.exchange.ended != exchanges ||
           p.core.link.status != health || p.con.now() >= due;
  }
  // Before the pass: what it is drawn from. Keys it reads count for the next.
  void note(Program& p, Screen s) {
    screen = s;
    activity = p.con.activity();
    exchanges = p.core.link.exchange.ended;
    health = p.core.link.status;
  }
  // After the pass: when the screen is due again (the pass may have moved it).
  void note_due(Program& p, const ScreenEntry& view) { due = view.due ? view.due(p) : kNever; }
};

void run_passes(Program& p) {
  menu_setup(p);
  Screen running = p.current;
  Drawn drawn;
  for (;;) {
    const ScreenEntry& screen = screen_entry(p, running);
    if (screen.pacing == Pacing::own) {
      // Runs to its end, even after F9 has entered the menu: keys typed
      // before F9 are still the screen's. Its own key reading sleeps; the
      // key handlers run at the start of each pass.
      drawn = Drawn{};
      p.con.run_handlers();
      if (screen.pass && !screen.pass(p)) continue;
    } else {
      screen_entry(p, Screen::menu).pass(p);
      // The tick runs no key's handler: the screen chosen before it stands.
      const bool ticked = poll_tick(p.core);
      const ScreenEntry& view = screen_entry(p, running);
      if (running != Screen::menu && view.pacing == Pacing::main_loop && view.pass &&
          drawn.stale(p, running, ticked)) {
        drawn.note(p, running);
        view.pass(p);
        drawn.note_due(p, view);
      }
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
