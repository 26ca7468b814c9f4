/*
 * Turns link events into text lines on a stream the caller owns, which must outlive the trace.
 * Each exchange passes through frame(), which decides which lines are due and in what order;
 * line() puts the time, direction and channel in front, while the escaping and verdict helpers
 * supply the rest. Nothing is counted here: the closing summary prints totals handed in by the
 * caller, so the two outputs are independent.
 */
#include "link/frame_trace.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace tempbus {
namespace {

// "ch 5", "mod 9" (a module by its first channel), or "-" when nothing was asked.
std::string about_text(const Request& r) {
  const int c = traffic_channel(r);
  if (c == 0) return "-";
  return (r.kind == RequestKind::ProcessValues ? "mod " : "ch ") + std::to_string(c);
}

// Indexed by the same number as the rejected counters in summary(), so the order here must follow
// theirs or counts appear under the wrong reason.
constexpr std::string_view kRejectionNames[kRejections] = {"bad frame", "checksum", "not requested"};

}  // namespace

std::string escaped_frame(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xB1 would be negative and print as \xFFFFFFB1, cut
    // short by the buffer; unsigned it gives \xB1.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          out += ch;
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", b);
          out += hex;
        }
    }
  }
  return out;
}

std::string_view verdict_text(ReplyOutcome outcome) {
  switch (outcome) {
    case ReplyOutcome::Rejected: return "rejected: bad frame";
    case ReplyOutcome::ChecksumFailed: return "rejected: checksum";
    case ReplyOutcome::NotRequested: return "rejected: not requested";
    case ReplyOutcome::ParameterSet: return "accepted: parameter set";
    case ReplyOutcome::EditKept: return "accepted: parameter set, the edit is kept";
    case ReplyOutcome::ProcessValues: return "accepted: process values";
    case ReplyOutcome::Acknowledged: return "acknowledgement";
    case ReplyOutcome::Verified: return "accepted: write verified";
    case ReplyOutcome::WriteRepeated: return "accepted: other values than written, written again";
    case ReplyOutcome::WriteFailed: return "accepted: other values than written after the last write";
  }
  // Reached only by a value outside the cases above. Without a default label, compilers can warn
  // when a new outcome has no text.
  return "?";
}

FrameTrace::FrameTrace(std::ostream& out, double origin) : out_(out), origin_(origin) {}

void FrameTrace::line(double time, std::string_view direction, const Request& about, std::string_view text) {
  // Rounded to nearest, not cut off: with origin 10.0, time 12.3456 gives 2346.
  const long ms = std::lround((time - origin_) * 1000);
  out_ << ms << ' ' << direction << ' ' << about_text(about) << ' ' << text << '\n';
}

// Without own_frame the reply answers an earlier request, so it is written before the frame sent.
// Both lines carry the same event time.
void FrameTrace::frame(const FrameEvent& e) {
  // In line pace the frame comes first and its own reply after it.
  if (e.own_frame && e.sent.kind != RequestKind::None)
    line(e.time, "tx", e.sent, "\"" + escaped_frame(e.sent.frame + '\r') + "\"");
  if (e.reply.empty()) {
    // With no request outstanding, an empty reply is normal and leaves no line.
    if (e.answered.kind != RequestKind::None) line(e.time, "rx", e.answered, "no reply");
  } else {
    line(e.time, "rx", e.answered, "\"" + escaped_frame(e.reply) + "\" " + std::string(verdict_text(e.outcome)));
  }
  if (!e.own_frame && e.sent.kind != RequestKind::None) line(e.time, "tx", e.sent, "\"" + escaped_frame(e.sent.frame + '\r') + "\"");
  out_.flush();
}

void FrameTrace::summary(const LinkTraffic& traffic) {
  out_ << "# per channel: requests, accepted (acknowledgements), rejected (";
  for (std::size_t r = 0; r < kRejections; ++r) out_ << (r ? ", " : "") << kRejectionNames[r];
  out_ << "), silent\n";
  // Channels count from 1, so entry 0 is never printed.
  for (int c = 1; c <= kMaxChannels; ++c) {
    const ChannelTraffic& t = traffic.channel[static_cast<std::size_t>(c)];
    if (t.requests == 0 && t.accepted == 0 && t.rejected_total() == 0 && t.silent == 0) continue;
    out_ << "channel " << c << ": requests " << t.requests << ", accepted " << t.accepted << " (" << t.acknowledged
         << "), rejected " << t.rejected_total() << " (";
    for (std::size_t r = 0; r < kRejections; ++r) out_ << (r ? ", " : "") << kRejectionNames[r] << ' ' << t.rejected[r];
    out_ << "), silent " << t.silent << '\n';
  }
  out_.flush();
}

}  // namespace tempbus
