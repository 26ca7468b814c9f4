/*
 * Books an exchange into the per-channel counters. count_exchange finds the row of the request
 * being answered and, separately, the row of the frame sent, which may belong to another channel;
 * traffic_channel picks the channel and counts_of turns it into a row. A request of no channel
 * gives 0, for which counts_of returns null, so nothing is counted.
 */
#include "link/traffic.h"

namespace tempbus {
namespace {

ChannelTraffic* counts_of(LinkTraffic& traffic, const Request& request) {
  const int c = traffic_channel(request);
  if (c < 1 || c >= kChannelRows) return nullptr;
  return &traffic.channel[static_cast<std::size_t>(c)];
}

}  // namespace

std::optional<Rejection> rejection_of(ReplyOutcome outcome) {
  switch (outcome) {
    case ReplyOutcome::Rejected: return Rejection::bad_frame;
    case ReplyOutcome::ChecksumFailed: return Rejection::checksum;
    case ReplyOutcome::NotRequested: return Rejection::not_requested;
    default: return std::nullopt;
  }
}

int traffic_channel(const Request& request) {
  switch (request.kind) {
    case RequestKind::Parameters: return request.channel;
    case RequestKind::Write: return request.written;
    case RequestKind::ProcessValues: return request.module;
    default: return 0;
  }
}

void count_exchange(LinkTraffic& traffic, const FrameEvent& e) {
  if (ChannelTraffic* asked = counts_of(traffic, e.answered)) {
    // Tested first, since the outcome says nothing about an empty reply.
    if (e.reply.empty()) {
      ++asked->silent;
    } else if (const auto why = rejection_of(e.outcome)) {
      ++asked->rejected[static_cast<std::size_t>(*why)];
    } else {
      ++asked->accepted;
      if (e.outcome == ReplyOutcome::Acknowledged) ++asked->acknowledged;
    }
  }
  if (ChannelTraffic* sent = counts_of(traffic, e.sent)) ++sent->requests;
}

}  // namespace tempbus
