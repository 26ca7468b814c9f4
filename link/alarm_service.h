#pragma once
// The alarms of the bus, beside the set service, held by the core as
// `Core::alarms`: alarm low, alarm high and sensor error of a channel (its
// status bits in the process values), a channel that stops answering while
// the line is up (silent), and the line lost (or silent) and back. Each is
// raised once and cleared once, with its id, channel and times; a face may
// acknowledge an alarm that stands (a web user, an MQTT client), which is told
// with who did. Every face and the history's journal hear the same records,
// so an alarm is found in one place only.
//
// Ids count up from seed(): the history store seeds them past the highest id
// it holds, so an id names one alarm across restarts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/listeners.h"
#include "link/set_service.h"
#include "state/state.h"

namespace tempbus {

struct Core;
struct LinkEvent;

enum class AlarmKind : uint8_t { low, high, sensor_error, silent, line };
std::string_view alarm_name(AlarmKind k);  // "low", "high", "sensor_error", "silent", "line"

enum class AlarmStage : uint8_t { raised, cleared, acknowledged };
std::string_view alarm_stage_name(AlarmStage s);  // "raised", "cleared", "acknowledged"

using AlarmId = uint64_t;

// A channel unheard this long while the line is up has stopped answering.
// Longer than the report's kStaleAfter: a full bus in tick pace asks each
// module about every 13 s, and its rotation is no alarm.
inline constexpr double kAlarmSilentAfter = 30.0;

struct Alarm {
  AlarmId id = 0;
  AlarmKind kind = AlarmKind::low;
  int channel = 0;                 // 0: the line
  double raised = 0;               // monotonic seconds (the core's pacer)
  std::optional<double> cleared;   // once it cleared
  bool acknowledged = false;
  SetOrigin acknowledged_from = SetOrigin::console;  // the face that acknowledged it
  std::string acknowledged_by;                       // who, as the face names them
};

// One change of an alarm, with the alarm as it stands after it.
struct AlarmRecord {
  AlarmStage stage = AlarmStage::raised;
  Alarm alarm;
  double time = 0;  // monotonic seconds of the change
};

class AlarmService {
 public:
  explicit AlarmService(Core& core) : core_(core) {}
  AlarmService(const AlarmService&) = delete;
  AlarmService& operator=(const AlarmService&) = delete;

  // The next alarm's id is at least `next`.
  void seed(AlarmId next) { next_id_ = std::max(next_id_, next); }

  // Every link event: a reply taken (the channel's status bits, and once a
  // second whether a channel fell silent), the line lost, silent and back.
  void heard(const LinkEvent& e);

  // An alarm that stands and is not yet acknowledged is acknowledged by
  // `who` of `origin`, and told; false for an id unknown, cleared or
  // acknowledged already.
  bool acknowledge(AlarmId id, SetOrigin origin, std::string who);

  // The alarms that stand (raised and not cleared), oldest first.
  const std::vector<Alarm>& active() const { return active_; }

  // Every raise, clear and acknowledgement.
  using ListenerId = Listeners<AlarmRecord>::Id;
  ListenerId listen(Listeners<AlarmRecord>::Fn fn) { return listeners_.add(std::move(fn)); }
  void unlisten(ListenerId id) { listeners_.remove(id); }

 private:
  struct Watch {
    bool heard = false;  // available once, so that falling silent means something
  };
  double now() const;
  void follow(AlarmKind kind, int channel, bool standing, double now);
  void look_for_silence(double now);

  Core& core_;
  AlarmId next_id_ = 1;
  std::vector<Alarm> active_;
  std::array<Watch, kChannelRows> watch_{};
  double silence_looked_ = -1e9;  // monotonic
  Listeners<AlarmRecord> listeners_;
};

}  // namespace tempbus
