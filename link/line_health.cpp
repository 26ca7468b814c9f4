#include "link/line_health.h"

#include "link/core.h"

namespace tempbus {
namespace {

// Exchanges further apart than this are not one run of polling (a screen
// that does not poll was shown in between): the quiet stretch starts anew.
constexpr double kTrafficGap = 2.0;
// How often start-up looks whether the connection is made.
constexpr double kConnectStep = 0.02;
// How often a lost line's connection being made again is looked at: soon
// enough that polling resumes at once, seldom enough to cost nothing.
constexpr double kReconnectStep = 0.05;

void set_status(Core& p, LinkStatus status, LinkEvent::Kind kind) {
  p.link.status = status;
  // A line that comes back has the whole bus read again at once (line pace's
  // first sweep): what was missed while it was away shows without waiting
  // for the rotation.
  if (kind == LinkEvent::Kind::line_back) p.link.line.sweep_due = true;
  p.notify(LinkEvent{kind});
}

// Names the line and why it is away; the event goes out only when that is news.
void set_lost(Core& p, const PortError& error) {
  LinkState& link = p.link;
  if (link.status == LinkStatus::lost && link.line_name == error.line && link.lost_reason == error.reason) return;
  link.line_name = error.line;
  link.lost_reason = error.reason;
  set_status(p, LinkStatus::lost, LinkEvent::Kind::line_lost);
}

}  // namespace

void line_lost(Core& p, const PortError& error) {
  LinkState& link = p.link;
  if (p.port) {
    try {
      p.port->set_rts(false);
    } catch (const OperationError&) {
      // The line is gone; closing it below is all that is left to do.
    }
    p.port.reset();
  }
  // The request on the wire gets no answer; nothing that arrives later on a
  // new line answers it.
  link.pending = Request{};
  link.reply_text.clear();
  // The exchange on the wire ends here: RTS is down, nothing it collected is
  // taken and nothing is marked for verification.
  const uint32_t ended = link.exchange.ended;
  link.exchange = Exchange{};
  link.exchange.ended = ended;
  link.heard.reset();
  link.last_exchange.reset();
  link.next_reopen = p.pace().now() + kReopenPeriod;
  set_lost(p, error);
}

bool line_ready(Core& p) {
  LinkState& link = p.link;
  if (link.status != LinkStatus::lost) return p.port != nullptr;
  const double now = p.pace().now();
  try {
    if (!p.port) {
      if (now < link.next_reopen || !p.open_port) return false;
      link.next_reopen = now + kReopenPeriod;
      p.port = p.open_port(port_number(p.st.port));
      if (!p.port) return false;
    }
    // A TCP connection is made while the views go on; the next attempt
    // waits its 2 s from the start of this one. The link is back once the
    // first exchange on the new line went through (see reply_heard).
    return p.port->connected();
  } catch (const PortError& e) {
    // Still away; a new reason (unplugged, in use, refused) is worth showing.
    p.port.reset();
    set_lost(p, e);
  } catch (const OperationError&) {
    p.port.reset();
  }
  return false;
}

double reopen_due(Core& p) {
  if (!p.port) return p.link.next_reopen;
  return p.pace().now() + kReconnectStep;
}

void await_line(Core& p) {
  while (!p.port->connected()) p.pace().wait(kConnectStep);
}

void reply_heard(Core& p, bool accepted) {
  LinkState& link = p.link;
  const double now = p.pace().now();
  // A frame went out and came to no harm on a line opened again: it is back.
  // (A line whose modem lines stay down fails here again, and stays lost
  // without flickering back for a moment.)
  if (link.status == LinkStatus::lost) {
    link.lost_reason.clear();
    set_status(p, LinkStatus::ok, LinkEvent::Kind::line_back);
  }
  const bool run_starts = !link.last_exchange || now - *link.last_exchange > kTrafficGap;
  // An accepted reply answers the request of the exchange before: it came
  // about when that one was sent.
  if (accepted) link.heard = run_starts ? now : *link.last_exchange;
  else if (run_starts || !link.heard) link.heard = now;
  link.last_exchange = now;
  if (accepted && link.status == LinkStatus::silent) {
    set_status(p, LinkStatus::ok, LinkEvent::Kind::line_back);
  } else if (!accepted && link.status == LinkStatus::ok && now - *link.heard >= kSilentAfter) {
    if (p.port) link.line_name = p.port->name();
    set_status(p, LinkStatus::silent, LinkEvent::Kind::line_silent);
  }
}

bool drop_echo(std::string& received, const std::string& sent, bool echo) {
  if (sent.empty()) return false;
  if (received.compare(0, sent.size(), sent) == 0 || (echo && received.size() >= sent.size())) {
    received.erase(0, sent.size());
    return true;
  }
  return false;
}

}  // namespace tempbus
