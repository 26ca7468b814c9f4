#include "program/program.h"

#include "platform/cp437.h"
#include "program/reasons.h"

namespace tempbus {

Program::Program(Terminal& terminal, Clock& clock, PortOpener opener, FileSystem& file_system)
    : con(terminal, clock), files(file_system) {
  open_port = std::move(opener);
  pacer = &con;
  con.set_wake_source([this] { return screen_due(*this); });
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

std::string link_status_line(const State& st, const LinkState& link) {
  const bool english = in_english(st);
  const std::string com = port_name(st.port);
  if (link.status == LinkStatus::lost) {
    std::string text = com + (link.line_name.empty() ? "" : ": " + link.line_name);
    text += english ? " lost: " : " verloren: ";
    text += reason_in_language(st, link.lost_reason);
    // The code page has no dash of its own; its box line stands in for it.
    text += english ? " ─ trying again"_cp : " ─ neuer Versuch läuft"_cp;
    return text;
  }
  if (link.status == LinkStatus::silent) {
    std::string text = com + (english ? ": no controller has answered for 10 s" : ": kein Regler hat seit 10 s geantwortet");
    // A device server answers the connection of a second client and then
    // serves only the first: that is silence too, not a port in use.
    if (link.line_name.rfind("tcp:", 0) == 0) {
      text += english ? "; " + link.line_name + " may be serving another client"
                      : "; " + link.line_name + " bedient vielleicht einen anderen Client";
    }
    return text;
  }
  return {};
}

void screen_link_event(Program& p, const LinkEvent& e) {
  if (e.kind == LinkEvent::Kind::line_lost || e.kind == LinkEvent::Kind::line_silent ||
      e.kind == LinkEvent::Kind::line_back) {
    p.st.link_notice = link_status_line(p.st, p.link);
    p.st.link_notice_due = true;
  }
  if (e.kind == LinkEvent::Kind::write_failed) {
    p.st.menu_notice = write_failed_notice(p.st, e.channel);
    p.st.menu_drawn = false;  // shown at once when the menu is up
  }
  // A channel asked again is drawn anew when its answer is in; an entry in
  // progress in the array view's change box survives that redraw.
  if (e.kind == LinkEvent::Kind::reread) {
    p.st.view_drawn = false;
    p.screen.reread_redraw = true;
  }
}

}  // namespace tempbus
