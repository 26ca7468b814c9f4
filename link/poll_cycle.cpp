#include "link/exchange.h"
#include "link/link.h"
#include "link/core.h"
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
// or re-reads the first one marked "?". True when it sent something.
bool write_search(Core& p) {
  State& st = p.st;
  LinkState& link = p.link;
  for (int step = 0; step < kWriteSearchSteps; ++step) {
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

}  // namespace

void poll_tick(Core& p) {
  // A lost line sends nothing; the cursors and marks wait where they are, so
  // that polling resumes where it stopped once the line is back.
  if (!line_ready(p)) return;
  LinkState& link = p.link;
  const double now = p.pace().now();
  if (link.tick_start && now < *link.tick_start + kPollTick) return;
  link.tick_start = now;
  link.reply_text.clear();
  link.request.frame.clear();

  // A controller that stopped answering stays "?"; re-reading it on every tick
  // would starve the rest of the bus, so each re-read is followed by one tick
  // of normal traffic before the write search runs again.
  if (link.reread_last_tick) {
    link.reread_last_tick = false;
  } else if (write_search(p)) {
    return;
  }
  normal_traffic(p);
}

}  // namespace tempbus
