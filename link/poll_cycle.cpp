#include <algorithm>

#include "link/core.h"
#include "link/exchange.h"
#include "link/link.h"
#include "link/line_health.h"

namespace tempbus {
namespace {

inline constexpr int kWriteSearchSteps = 9;

// Moves a cursor one channel on within the bus range, wrapping to bus_first.
int16_t next_channel(const State& st, int16_t cursor) {
  ++cursor;
  if (cursor < st.bus_first || cursor > st.bus_last) cursor = st.bus_first;
  return cursor;
}

// The write search: writes the first channel marked "A" that can be written,
// or re-reads the first one marked "?", looking at `steps` channels from the
// write cursor on. True when it sent something.
bool write_search(Core& p, int steps) {
  State& st = p.st;
  LinkState& link = p.link;
  for (int step = 0; step < steps; ++step) {
    link.write_cursor = next_channel(st, link.write_cursor);
    const int w = link.write_cursor;
    const int16_t mark = st.par(w, kColMark);
    if (mark == kMarkWrite) {
      // A channel without address or parameter set cannot be written; it keeps
      // its "A" and must not stop the rest of the bus from being polled.
      if (!can_write(p, w)) continue;
      write_parameters(p, w);
      return true;
    }
    if (mark == kMarkVerify) {
      p.notify(LinkEvent{LinkEvent::Kind::reread, w});
      request_parameters(p, w);
      link.reread_last_tick = true;
      return true;
    }
  }
  return false;
}

// The reading a client asked for: the first asked channel's parameter set,
// then its module's process values. True when it sent something.
bool asked_reading(Core& p) {
  LinkState& link = p.link;
  if (link.asked.empty()) return false;
  const int16_t ch = link.asked.front();
  if (!link.asked_params_sent) {
    request_parameters(p, ch);
    link.asked_params_sent = true;
    return true;
  }
  link.asked.erase(link.asked.begin());
  link.asked_params_sent = false;
  request_process_values(p, static_cast<int16_t>((ch - 1) / 4 * 4 + 1));
  return true;
}

// Two process-value requests, one module each, then one channel's parameters.
void normal_traffic(Core& p) {
  State& st = p.st;
  LinkState& link = p.link;
  if (link.module_count < 2) {
    int module = link.request.module;
    if (module < st.bus_first) {
      module = st.bus_first;
    } else {
      module += 4;
      if (module > st.bus_last) module = st.bus_first;
    }
    request_process_values(p, module);
    ++link.module_count;
    return;
  }
  link.module_count = 0;
  link.read_cursor = next_channel(st, link.read_cursor);
  const int16_t mark = st.par(link.read_cursor, kColMark);
  // Channels marked "A" or "?" belong to the write search.
  if (mark != kMarkRead && mark != kMarkNone) return;
  request_parameters(p, link.read_cursor);
}

// A channel line pace may ask for its parameter set: it has an address, and
// its mark does not belong to the write search.
bool line_readable(const State& st, int ch) {
  const int16_t mark = st.par(ch, kColMark);
  return (mark == kMarkRead || mark == kMarkNone) && st.par(ch, kColAddress) > 0;
}

// Line pace's rotation: process values module by module, each module once
// per round, and one channel's parameter set after every param_every of
// them. The rotation passes over channels whose mark belongs to the write
// search and channels without an address, so a turn always asks something.
void line_traffic(Core& p) {
  State& st = p.st;
  LinkState& link = p.link;
  LineCursors& c = link.line;
  if (c.since_params >= link.pace.param_every) {
    c.since_params = 0;
    for (int step = st.bus_first; step <= st.bus_last; ++step) {
      link.read_cursor = next_channel(st, link.read_cursor);
      if (!line_readable(st, link.read_cursor)) continue;
      request_parameters(p, link.read_cursor);
      return;
    }
  }
  c.module = static_cast<int16_t>(c.module < st.bus_first ? st.bus_first : c.module + 4);
  if (c.module > st.bus_last) c.module = st.bus_first;
  ++c.since_params;
  request_process_values(p, c.module);
}

// The first sweep's turns: every module's process values, then every
// channel's parameter set. Process values are kept only for a channel whose
// parameter set is known, so the channels of a module still without one are
// asked for it just before the module's process values: at the start each
// module's X shows as soon as the module answered, and a line that comes back
// has every X anew before the parameter sets.
void plan_first_sweep(Core& p) {
  const State& st = p.st;
  std::vector<SweepTurn>& sweep = p.link.line.sweep;
  sweep.clear();
  for (int m = st.bus_first; m <= st.bus_last; m += 4) {
    for (int ch = m; ch < m + 4 && ch <= st.bus_last; ++ch)
      if (!has_parameter_set(st.par, ch)) sweep.push_back({RequestKind::Parameters, static_cast<int16_t>(ch)});
    sweep.push_back({RequestKind::ProcessValues, static_cast<int16_t>(m)});
  }
  for (int ch = st.bus_first; ch <= st.bus_last; ++ch)
    if (has_parameter_set(st.par, ch)) sweep.push_back({RequestKind::Parameters, static_cast<int16_t>(ch)});
}

// The first sweep's next turn, planned when it is due. Each turn is tried
// once, answered or not. False once the sweep is over: the regular rotation
// goes on from there.
bool first_sweep_turn(Core& p) {
  const State& st = p.st;
  LineCursors& c = p.link.line;
  if (c.sweep_due) {
    c.sweep_due = false;
    plan_first_sweep(p);
  }
  while (!c.sweep.empty()) {
    const SweepTurn turn = c.sweep.front();
    c.sweep.erase(c.sweep.begin());
    if (turn.number < st.bus_first || turn.number > st.bus_last) continue;
    if (turn.kind == RequestKind::ProcessValues) {
      request_process_values(p, turn.number);
      return true;
    }
    // A channel the write search holds is read back after its write.
    if (!line_readable(st, turn.number)) continue;
    request_parameters(p, turn.number);
    return true;
  }
  return false;
}

// One exchange as soon as the gap after the last reply has passed: a write
// or a read-back first, anywhere on the bus, else the other traffic.
bool line_tick(Core& p) {
  LinkState& link = p.link;
  const double now = p.pace().now();
  if (now < link.line.next_start) return false;
  // A controller still sending (a reply after its time-out, or the rest of
  // one cut short) holds the half-duplex line: its bytes are refused, and the
  // next frame waits until the line has been quiet for the gap.
  if (refuse_late_bytes(p)) {
    link.line.next_start = now + std::max(link.pace.gap, kReplyQuiet);
    return false;
  }
  link.reply_text.clear();
  link.request.frame.clear();
  // A write or a read-back first, then a reading a client asked for, then
  // the first sweep while it lasts, then the regular rotation. A re-read is
  // followed by one turn of the others, as at the fixed tick.
  const int whole_bus = p.st.bus_last - p.st.bus_first + 1;
  bool sent = false;
  if (link.reread_last_tick) link.reread_last_tick = false;
  else sent = write_search(p, whole_bus);
  if (!sent && !asked_reading(p) && !first_sweep_turn(p)) line_traffic(p);
  // Nothing went out (the line failed on the way): try again a tick later
  // rather than at once.
  if (!exchange_busy(p)) link.line.next_start = now + kPollTick;
  return true;
}

}  // namespace

double poll_due(Core& p) {
  // A tick that falls due while a frame holds the line runs when RTS is down.
  if (exchange_busy(p)) return p.line_due();
  // A lost line has nothing due but its next attempt to open it again.
  if (p.link.status == LinkStatus::lost) return reopen_due(p);
  if (!p.port) return kNever;
  if (p.link.pace.pace == Pace::line) return std::max(p.link.line.next_start, p.pace().now());
  return p.link.tick_start ? *p.link.tick_start + kPollTick : p.pace().now();
}

bool poll_tick(Core& p) {
  LinkState& link = p.link;
  p.line_advance();
  if (exchange_busy(p)) return false;
  // A lost line sends nothing; the cursors and marks wait where they are, so
  // that polling resumes where it stopped once the line is back.
  if (!line_ready(p)) return false;
  if (link.pace.pace == Pace::line) return line_tick(p);
  const double now = p.pace().now();
  if (link.tick_start && now < *link.tick_start + kPollTick) return false;
  link.tick_start = now;
  link.reply_text.clear();
  link.request.frame.clear();

  // A controller that stopped answering stays "?"; re-reading it on every tick
  // would starve the rest of the bus, so each re-read is followed by one tick
  // of normal traffic before the write search runs again.
  if (link.reread_last_tick) {
    link.reread_last_tick = false;
  } else if (write_search(p, kWriteSearchSteps)) {
    take_waiting_reply(p);
    return true;
  }
  if (!asked_reading(p)) normal_traffic(p);
  // A tick that sent nothing (a turn passed over a channel still to be
  // written or read back, a channel without an address) still takes the
  // reply of the frame before: a read-back's result comes one tick after
  // its frame, not with the next frame a tick later.
  take_waiting_reply(p);
  return true;
}

bool ask_fresh(Core& p, int channel) {
  std::vector<int16_t>& asked = p.link.asked;
  if (std::find(asked.begin(), asked.end(), channel) != asked.end()) return false;
  asked.push_back(static_cast<int16_t>(channel));
  return true;
}

bool run_core_until(Core& p, const std::function<bool()>& done, double seconds) {
  const double deadline = p.pace().now() + seconds;
  for (;;) {
    if (done()) return true;
    if (p.pace().now() >= deadline) return false;
    poll_tick(p);
    if (done()) return true;
    p.pace().step();
    p.pace().sleep_until(std::min(deadline, poll_due(p)));
  }
}

}  // namespace tempbus
