/*
 * Remembers for each channel the origin of the one set awaiting its result, and counts by origin
 * how sets end. stored() fills the channel's slot, while ended() empties it, on a link result or a
 * newer set. refused() counts directly and leaves the slots alone, since nothing was stored.
 */
#include "link/set_counts.h"

#include "link/core.h"

namespace tempbus {

std::string_view origin_name(SetOrigin o) {
  switch (o) {
    case SetOrigin::console: return "console";
    case SetOrigin::file: return "file";
    case SetOrigin::mqtt: return "mqtt";
    case SetOrigin::modbus: return "modbus";
  }
  return {};
}

std::string_view outcome_name(SetOutcome o) {
  switch (o) {
    case SetOutcome::verified: return "verified";
    case SetOutcome::not_verified: return "not_verified";
    case SetOutcome::refused: return "refused";
    case SetOutcome::superseded: return "superseded";
  }
  return {};
}

void SetCounts::stored(int ch, SetOrigin origin, std::string_view who) {
  if (ch < 1 || ch > kMaxChannels) return;
  // Must run before the slot is overwritten: if an mqtt set is in flight and the console stores
  // one, the superseded count belongs to mqtt.
  ended(ch, SetOutcome::superseded);
  in_flight_[static_cast<std::size_t>(ch)] = origin;
  if (listener) listener(SetEvent{SetEvent::Kind::submitted, ch, origin, SetOutcome::verified, who, {}});
}

void SetCounts::refused(SetOrigin origin, std::string_view who, int ch, std::string_view reason) {
  ++count_[index(origin)][index(SetOutcome::refused)];
  if (listener) listener(SetEvent{SetEvent::Kind::resolved, ch, origin, SetOutcome::refused, who, reason});
}

void SetCounts::heard(const LinkEvent& e) {
  if (e.kind == LinkEvent::Kind::write_verified) ended(e.channel, SetOutcome::verified);
  if (e.kind == LinkEvent::Kind::write_failed) ended(e.channel, SetOutcome::not_verified);
}

std::optional<SetOrigin> SetCounts::in_flight(int ch) const {
  if (ch < 1 || ch > kMaxChannels) return std::nullopt;
  return in_flight_[static_cast<std::size_t>(ch)];
}

void SetCounts::ended(int ch, SetOutcome outcome) {
  if (ch < 1 || ch > kMaxChannels) return;
  std::optional<SetOrigin>& o = in_flight_[static_cast<std::size_t>(ch)];
  // A write result on a channel with no set in flight counts nothing.
  if (!o) return;
  // Copied because reset() empties the slot, which happens before the listener runs, so a set it
  // stores on this channel is kept.
  const SetOrigin origin = *o;
  ++count_[index(origin)][index(outcome)];
  o.reset();
  if (listener) listener(SetEvent{SetEvent::Kind::resolved, ch, origin, outcome, {}, {}});
}

}  // namespace tempbus
