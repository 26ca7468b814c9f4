#pragma once
// What the history hears of a core: every reply taken (a channel's readings,
// folded within the deadband, at least one row a minute); every alarm of the
// core's alarm service raised, cleared and acknowledged; and every set from
// every face with its outcome, through the core's set service.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "history/history_store.h"
#include "link/core.h"
#include "platform/clock.h"

namespace tempbus {

// A channel's unchanged readings give one row at least this often.
inline constexpr double kHistoryRowEvery = 60.0;

class HistoryFeed {
 public:
  using LogSink = std::function<void(const std::string&)>;
  // Observes `core` until destroyed; `core` and `store` outlive the feed.
  HistoryFeed(Core& core, HistoryStore& store, Clock& clock, double deadband, LogSink log);
  ~HistoryFeed();
  HistoryFeed(const HistoryFeed&) = delete;
  HistoryFeed& operator=(const HistoryFeed&) = delete;

 private:
  using Row = std::array<int16_t, kColumns>;
  struct Channel {
    std::optional<ReadingRow> written;  // the last row written
    double written_at = 0;              // monotonic
    std::string name;
    Row controller{};  // the parameter set as last read off the controller
    Row asked{};       // the table after the last set stored
  };

  void heard(const LinkEvent& e);
  void set_event(const SetRecord& r);
  void reading(int ch, double now, int64_t wall);
  void alarm_event(const AlarmRecord& a);
  void take_parameters(int ch);
  void tell_failure();

  Core& core_;
  HistoryStore& store_;
  Clock& clock_;
  double deadband_;
  LogSink log_;
  LinkObservers::Id observer_ = 0;  // our place among the core's observers
  SetService::ListenerId sets_listener_ = 0;  // ours among the set service's
  AlarmService::ListenerId alarms_listener_ = 0;  // ours among the alarm service's
  std::map<SetId, int64_t> journalled_;       // the sets in flight: their journal entries
  std::array<Channel, kChannelRows> channels_{};
};

}  // namespace tempbus
