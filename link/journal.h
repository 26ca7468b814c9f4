#pragma once
// The journal of the bus as every face hears it: each set from every face as
// it is stored and again as it ends, each alarm raised, cleared and
// acknowledged, one JournalEntry each, told by whoever keeps the journal (the
// history store's feed) as it takes it. The faces publish them (MQTT's
// `events`), count them (the metrics) and say whether the journal is kept.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "link/listeners.h"

namespace tempbus {

// One entry of the journal (times are milliseconds since 1970, UTC).
struct JournalEntry {
  int64_t id = 0;  // the entry's own number; a set's stays through its outcome
  int64_t time = 0;
  std::string kind;  // "write" or "alarm"
  int channel = 0;
  // A write (an acknowledgement names its face in `origin` and `who` too):
  std::string origin, who, code;
  std::optional<int> before, value;
  std::string outcome, reason;  // pending, verified, not_verified, refused, superseded, abandoned
  std::optional<int64_t> resolved;  // when the outcome became known
  std::string set_id;               // the face's own name of the set (an MQTT set's "id")
  // An alarm:
  std::string alarm;  // low, high, sensor_error, silent, line
  std::string state;  // raised, cleared, acknowledged
  std::optional<int64_t> alarm_id;  // the alarm's id, the same in each of its entries
};

// Whether the journal (and the readings) are kept, and why not.
struct JournalKeeping {
  enum class State { off, kept, failed };
  State state = State::off;
  std::string file;
  std::string reason;  // when failed
};
std::string_view keeping_name(JournalKeeping::State s);  // "off", "kept", "failed"

class Journal {
 public:
  // A new entry (`fresh`), or one brought up to date (a set's outcome):
  // told to the listeners; new ones counted by kind.
  void tell(const JournalEntry& e, bool fresh) {
    if (fresh) ++count_[e.kind == "alarm" ? 1 : 0];
    listeners_.tell(e);
  }
  uint64_t count(std::string_view kind) const { return count_[kind == "alarm" ? 1 : 0]; }

  using ListenerId = Listeners<JournalEntry>::Id;
  ListenerId listen(Listeners<JournalEntry>::Fn fn) { return listeners_.add(std::move(fn)); }
  void unlisten(ListenerId id) { listeners_.remove(id); }

  // Set by whoever keeps the journal; may be asked from any thread's view of
  // it as the keeper allows (the history store's status is locked).
  std::function<JournalKeeping()> keeping;
  JournalKeeping state() const { return keeping ? keeping() : JournalKeeping{}; }

 private:
  std::array<uint64_t, 2> count_{};  // write, alarm
  Listeners<JournalEntry> listeners_;
};

}  // namespace tempbus
