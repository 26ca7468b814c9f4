#pragma once
// How the sets stored on the bus ended, by where they came from: every face
// that stores a set with store_edit (the console's change box and parameter
// view, a parameter file loaded with transmit, MQTT, Modbus) names it here,
// and the link's write results and the faces' refusals end it. A set stored on
// a channel whose earlier set is still in flight ends that one as superseded:
// the link writes the channel's whole parameter set, so only the newest set's
// write result belongs to it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "state/state.h"

namespace tempbus {

struct LinkEvent;

enum class SetOrigin : uint8_t { console, file, mqtt, modbus };
inline constexpr std::size_t kSetOrigins = 4;

enum class SetOutcome : uint8_t {
  verified,      // the re-read brought back what was written
  not_verified,  // the writes ran out and the controller holds other values
  refused,       // the face refused it; nothing was stored
  superseded,    // a newer set was stored on the channel before its result
};
inline constexpr std::size_t kSetOutcomes = 4;

std::string_view origin_name(SetOrigin o);    // "console", "file", "mqtt", "modbus"
std::string_view outcome_name(SetOutcome o);  // "verified", "not_verified", "refused", "superseded"

// What a listener of the sets hears: a set stored (submitted), or a set's
// outcome (resolved). A refused set is resolved without being submitted.
struct SetEvent {
  enum class Kind : uint8_t { submitted, resolved } kind;
  int channel = 0;  // 0: a refusal that names no channel
  SetOrigin origin = SetOrigin::console;
  SetOutcome outcome = SetOutcome::verified;  // when resolved
  std::string_view who;     // the client, address or user, where the face knows it
  std::string_view reason;  // why refused, where the face says it
};
using SetListener = std::function<void(const SetEvent&)>;

class SetCounts {
 public:
  // A face stored a set on channel `ch` (after store_edit); `who` names the
  // client where the face knows it.
  void stored(int ch, SetOrigin origin, std::string_view who = {});
  // A face refused a set before anything was stored.
  void refused(SetOrigin origin, std::string_view who = {}, int ch = 0, std::string_view reason = {});
  // The link's write_verified and write_failed end the set in flight on
  // their channel; every other event is ignored.
  void heard(const LinkEvent& e);

  uint64_t count(SetOrigin origin, SetOutcome outcome) const { return count_[index(origin)][index(outcome)]; }
  // The origin of the set on `ch` whose result is awaited; empty when none is.
  std::optional<SetOrigin> in_flight(int ch) const;

  // Hears every set stored and every outcome (the history's journal); one
  // listener, empty for none.
  SetListener listener;

 private:
  template <class E>
  static std::size_t index(E e) { return static_cast<std::size_t>(e); }
  void ended(int ch, SetOutcome outcome);

  std::array<std::array<uint64_t, kSetOutcomes>, kSetOrigins> count_{};
  std::array<std::optional<SetOrigin>, kChannelRows> in_flight_{};
};

}  // namespace tempbus
