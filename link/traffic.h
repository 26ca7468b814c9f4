#pragma once
// One exchange as the wire saw it: the reply collected, with what validation
// made of it, and the frame sent. The link counts every exchange into its
// traffic and hands it to whoever listens (a frame trace).
#include <optional>
#include <string>

#include "link/frames.h"
#include "link/link_state.h"

namespace tempbus {

struct FrameEvent {
  double time = 0;            // monotonic seconds at the start of the exchange
  const Request& answered;    // the request the collected reply answers; kind None: nothing was asked
  const std::string& reply;   // as read from the port, before validation; empty: no reply
  ReplyOutcome outcome;       // what validation made of a reply that is not empty
  const Request& sent;        // the frame sent by this exchange
  // Line pace: the reply answers `sent`, the frame of this same exchange
  // (kind None for bytes refused as late, before a frame went out).
  bool own_frame = false;
};

// The reason a refused reply counts under; nothing for an accepted one.
std::optional<Rejection> rejection_of(ReplyOutcome outcome);

// The channel a request counts for: the channel asked or written, the first
// channel of the module asked for process values; 0 when there is none.
int traffic_channel(const Request& request);

// Counts the exchange into `traffic`: the frame sent, and the reply (or its
// absence) of the request before.
void count_exchange(LinkTraffic& traffic, const FrameEvent& e);

}  // namespace tempbus
