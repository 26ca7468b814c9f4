// What SELECT JOB names besides its title: the notice of a failed file
// operation, the changes their controller did not take and the line's
// trouble, kept in the menu's state until it has shown them.
#include <algorithm>

#include "platform/cp437.h"
#include "program/program.h"
#include "program/reasons.h"
#include "shell/menu.h"

namespace tempbus {

MenuState& menu(Program& p) { return p.parts.get<MenuState>(); }

void menu_link_event(Program& p, const LinkEvent& e) {
  MenuState& m = menu(p);
  if (e.kind == LinkEvent::Kind::line_lost || e.kind == LinkEvent::Kind::line_silent ||
      e.kind == LinkEvent::Kind::line_back) {
    m.link_notice = link_status_line(p.core.st, p.core.link);
    m.link_notice_due = true;
  }
  if (e.kind == LinkEvent::Kind::write_failed) {
    std::vector<int16_t>& untaken = m.untaken_changes;
    if (std::find(untaken.begin(), untaken.end(), e.channel) == untaken.end())
      untaken.push_back(static_cast<int16_t>(e.channel));
    m.drawn = false;  // shown at once when the menu is up
  }
}

void menu_take_notice(Program& p, const std::string& text) { menu(p).notice = text; }

std::string untaken_changes_notice(const State& st, const std::vector<int16_t>& channels, std::size_t width) {
  if (channels.empty()) return {};
  const bool one = channels.size() == 1;
  const bool english = in_english(st);
  const std::string head = english ? (one ? "channel " : "channels ") : (one ? "Regelkreis " : "Regelkreise ");
  const std::string tail =
      english ? (one ? ": the controller did not take the change" : ": the controllers did not take the change")
              : (one ? std::string(": der Regler hat die Änderung nicht übernommen"_cp)
                     : std::string(": die Regler haben die Änderung nicht übernommen"_cp));
  // The newest channels are kept; the oldest give way to "..." when the
  // line is full.
  std::string list;
  for (std::size_t i = channels.size(); i-- > 0;) {
    const std::string item = std::to_string(channels[i]) + (list.empty() ? "" : ", ");
    const bool more = i > 0;
    if (head.size() + item.size() + list.size() + tail.size() + (more ? 5 : 0) > width) {
      list = "..., " + list;
      break;
    }
    list = item + list;
  }
  return head + list + tail;
}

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

}  // namespace tempbus
