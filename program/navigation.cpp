/*
 * Finds a screen's table entry by its enum value, to switch screens and to work out when the
 * current one next needs attention.
 */
#include "program/navigation.h"

#include <algorithm>

#include "link/link.h"
#include "platform/errors.h"
#include "program/program.h"

namespace tempbus {

const ScreenEntry& screen_entry(const Program& p, Screen s) { return p.screens[static_cast<std::size_t>(s)]; }

double screen_due(Program& p) {
  const ScreenEntry& entry = screen_entry(p, p.current);
  double due = entry.polls ? poll_due(p.core) : kNever;
  if (entry.due) due = std::min(due, entry.due(p));
  return due;
}

void go_to(Program& p, Screen s) {
  const ScreenEntry& entry = screen_entry(p, s);
  // Checked before anything changes, so a failed call leaves the current screen in place.
  if (!entry.enter) throw OperationError("screen without entry");
  p.current = s;
  p.con.enter_screen(entry.keeps_keys);
  entry.enter(p);
}

}  // namespace tempbus
