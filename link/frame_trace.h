#pragma once
// The frame trace: one line per frame sent or received, with the time, the
// direction, the channel or module, the frame with its control bytes escaped
// and what the link made of it; at the end the traffic of every channel.
#include <iosfwd>
#include <string>
#include <string_view>

#include "link/traffic.h"

namespace tempbus {

// Printable ASCII as it is; a backslash, a double quote and every other byte
// escaped (\r, \n, \t, \\, \", \xNN), so that one frame stays one line.
std::string escaped_frame(std::string_view bytes);

// What became of a reply: "accepted: parameter set", "rejected: checksum",
// "acknowledgement", ...
std::string_view verdict_text(ReplyOutcome outcome);

class FrameTrace {
 public:
  // Times are written in whole milliseconds since `origin` (monotonic seconds).
  FrameTrace(std::ostream& out, double origin);

  // The reply the exchange collected (or "no reply" for the request it
  // answers), then the frame it sent. Each line is flushed.
  void frame(const FrameEvent& e);
  // Per channel with any traffic: requests, accepted, rejected by reason, silent.
  void summary(const LinkTraffic& traffic);

 private:
  void line(double time, std::string_view direction, const Request& about, std::string_view text);
  std::ostream& out_;
  double origin_;
};

}  // namespace tempbus
