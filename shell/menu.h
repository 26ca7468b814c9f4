#pragma once
// SELECT JOB's own state and its notices: a failed file operation, the
// changes their controller did not take, the line's trouble. What causes them
// happens below the menu; it reaches the menu through the hooks of its screen
// entry (the link's events, leave_notice), which the shell sets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tempbus {

class Program;
struct LinkEvent;
struct LinkState;
struct State;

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
MenuState& menu(Program& p);

// The menu's link events: a lost, silent or recovered line sets the link's
// line; a failed write joins the untaken changes, shown at once when the menu
// is up.
void menu_link_event(Program& p, const LinkEvent& e);
// The menu's notice sink: the line is shown with the next drawing.
void menu_take_notice(Program& p, const std::string& text);

// The SELECT JOB line for the link's status, in the chosen language; empty
// while the link is fine.
std::string link_status_line(const State& st, const LinkState& link);

// The SELECT JOB line naming `channels`, whose change their controller did
// not take, in the chosen language and at most `width` characters.
std::string untaken_changes_notice(const State& st, const std::vector<int16_t>& channels, std::size_t width);

}  // namespace tempbus
