#include "link/core.h"
#include "link/exchange.h"
#include "link/link.h"

namespace tempbus {

void bus_scan(Core& p, int last) {
  State& st = p.st;
  LinkState& link = p.link;

  int shown = 1;
  // Each request is waited for to its end, RTS down, before the pause: the
  // scan's pace is that of a line that blocks.
  request_parameters(p, 1);
  finish_exchange(p);
  p.pace().wait(kScanFirstWait);

  for (int pass = 0; pass < kScanPasses; ++pass) {
    for (int ch = 1; ch <= last; ++ch) {
      p.notify(LinkEvent{LinkEvent::Kind::scan_asking, shown});
      if (st.par(ch, kColMark) != kMarkRead) {
        request_parameters(p, ch);
        finish_exchange(p);
        p.pace().wait(kScanStepWait);
      }
      // The reply to a request is validated one request later, so the result
      // trails the channel being asked.
      p.notify(LinkEvent{LinkEvent::Kind::scan_result, shown, st.par(shown, kColMark) == kMarkRead});
      shown = link.request.channel;  // the channel the last reply answered
    }
  }
}

}  // namespace tempbus
