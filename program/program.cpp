#include "program/program.h"

#include "platform/cp437.h"

namespace tempbus {

Program::Program(Terminal& terminal, Clock& clock, PortOpener opener, FileSystem& file_system)
    : con(terminal, clock), files(file_system), open_port(std::move(opener)) {
  pacer = &con;
  on_event = [this](const LinkEvent& e) { screen_link_event(*this, e); };
}

namespace {

// The line on SELECT JOB when a change did not reach its controller.
std::string write_failed_notice(const State& st, int channel) {
  const std::string ch = std::to_string(channel);
  return in_english(st) ? "channel " + ch + ": the controller did not take the change"
                        : "Regelkreis " + ch + std::string(": der Regler hat die Änderung nicht übernommen"_cp);
}

}  // namespace

void screen_link_event(Program& p, const LinkEvent& e) {
  if (e.kind == LinkEvent::Kind::write_failed) {
    p.st.menu_notice = write_failed_notice(p.st, e.channel);
    p.st.menu_drawn = 0;  // shown at once when the menu is up
  }
  // A channel asked again is drawn anew when its answer is in; an entry in
  // progress in the array view's change box survives that redraw.
  if (e.kind == LinkEvent::Kind::reread) {
    p.st.view_drawn = 0;
    p.link.reread_redraw = true;
  }
}

}  // namespace tempbus
