#include "link/core.h"
#include "link/exchange.h"
#include "link/link.h"

namespace tempbus {

void bus_scan_step(Core& p, BusScan& scan) {
  State& st = p.st;
  if (scan.done()) return;
  // Each request is waited for to its end, RTS down, before the pause: the
  // scan's pace is that of a line that blocks.
  if (scan.pass < 0) {
    request_parameters(p, 1);
    finish_exchange(p);
    p.pace().wait(kScanFirstWait);
    scan.pass = 0;
    return;
  }
  const int ch = scan.channel;
  p.notify(LinkEvent{LinkEvent::Kind::scan_asking, scan.shown});
  if (st.par(ch, kColMark) != kMarkRead) {
    request_parameters(p, ch);
    finish_exchange(p);
    p.pace().wait(kScanStepWait);
  }
  // The reply to a request is validated one request later, so the result
  // trails the channel being asked.
  p.notify(LinkEvent{LinkEvent::Kind::scan_result, scan.shown, st.par(scan.shown, kColMark) == kMarkRead});
  scan.shown = p.link.request.channel;  // the channel the last reply answered
  if (++scan.channel > scan.last) {
    scan.channel = 1;
    ++scan.pass;
  }
}

void bus_scan(Core& p, int last) {
  BusScan scan;
  scan.last = last;
  while (!scan.done()) bus_scan_step(p, scan);
}

}  // namespace tempbus
