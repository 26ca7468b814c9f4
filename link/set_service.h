#pragma once
// The one road of a set into the bus. Every face (the console's change box
// and parameter view, a parameter file loaded with transmit, MQTT, Modbus, and
// any later one) submits its set here with its origin and who asked (a client
// id, a peer address, a user), and the service applies one policy, in this
// order: whether the origin may write (a switch its face sets, named in the
// refusal: a face whose writes are off takes no set at all); the bus's
// channels; `publish` (a channel kept off the network is refused for every
// network face, while the console and a file still write it); for the
// network's sets the parameter view's limits (check_set; the console and a
// file keep their own entry rules); the line-busy rule (a network set taken
// while the line is keyed waits here and is stored the moment RTS is
// down). It stores the set with store_edit and follows it to its end:
// verified (the link's write_verified, the re-read holding the value), not
// verified (write_failed, a re-read with another value, or no re-read within
// kVerifyTime), superseded (a newer set stored on the same code of the channel
// before the result), or refused. The face gets a ticket at once; the end of
// every set is told to the listeners as a SetRecord, and counted by origin
// for the metrics.
//
// The link writes the channel's whole parameter set, so one write result ends
// every set in flight on the channel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/remote_set.h"
#include "state/state.h"

namespace tempbus {

struct Core;
struct LinkEvent;

enum class SetOrigin : uint8_t { console, file, mqtt, modbus, web };
inline constexpr std::size_t kSetOrigins = 5;

enum class SetOutcome : uint8_t {
  verified,      // the re-read brought back what was written
  not_verified,  // the writes ran out, the controller holds another value, or no re-read came in time
  refused,       // the policy or the face refused it; nothing was stored
  superseded,    // a newer set was stored on the same code of the channel before its result
};
inline constexpr std::size_t kSetOutcomes = 4;

std::string_view origin_name(SetOrigin o);    // "console", "file", "mqtt", "modbus", "web"
std::optional<SetOrigin> origin_of(std::string_view name);  // origin_name's inverse
std::string_view outcome_name(SetOutcome o);  // "verified", "not_verified", "refused", "superseded"

// The sets of the network faces; the console and a file load are local.
bool network_origin(SetOrigin o);

// How a set ended, finer than its outcome, for a face to word it.
enum class SetEnd : uint8_t {
  refused,
  verified,
  write_failed,  // the link's writes ran out: the controller did not take the change
  read_back,     // re-read with another value than was stored (SetRecord::held)
  no_read_back,  // no re-read with the value within kVerifyTime
  superseded,
};

using SetId = uint64_t;

struct SetRequest {
  SetOrigin origin = SetOrigin::console;
  std::string who;   // a client id, a peer address, a user; may be empty
  int channel = 0;
  int column = 0;    // the `par` column (set_column gives it for W, L-, L+)
  double value = 0;  // in the controller's raw figures
  std::string ref;   // the face's own name of the set (an MQTT set's "id"); may be empty
};

// What the submitting face learns at once.
struct SetTicket {
  SetId id = 0;
  SetRefusal refusal = SetRefusal::none;
  std::string reason;  // why refused, in raw figures
  int16_t value = 0;   // what is (or is to be) stored
  int16_t before = 0;  // the controller's value until the set is read back
  bool held = false;   // the line was keyed: stored as soon as RTS is down
  bool refused() const { return refusal != SetRefusal::none; }
};

// One set as it was stored, and again as it ended: what a journal of writes
// keeps. A refused set is told once, ended.
enum class SetStage : uint8_t { stored, ended };
struct SetRecord {
  SetStage stage = SetStage::ended;
  SetId ticket = 0;
  SetOrigin origin = SetOrigin::console;
  std::string who;
  std::string ref;     // the face's own name of the set
  int channel = 0;
  int column = 0;      // 0: a parameter file's whole record
  int16_t before = 0;  // the controller's value before the set
  double asked = 0;    // the value asked, raw
  int16_t stored = 0;  // the value stored (0 when refused)
  SetOutcome outcome = SetOutcome::refused;  // when ended
  SetEnd end = SetEnd::refused;
  SetRefusal refusal = SetRefusal::none;
  std::string reason;  // empty when verified
  int16_t held = 0;    // what the table holds for the column at the end
  double time = 0;     // monotonic seconds of the store or the end
};
using SetListener = std::function<void(const SetRecord&)>;

// The counts of ended sets by origin and outcome.
class SetCounts {
 public:
  void add(SetOrigin origin, SetOutcome outcome) { ++count_[index(origin)][index(outcome)]; }
  uint64_t count(SetOrigin origin, SetOutcome outcome) const { return count_[index(origin)][index(outcome)]; }

 private:
  template <class E>
  static std::size_t index(E e) { return static_cast<std::size_t>(e); }
  std::array<std::array<uint64_t, kSetOutcomes>, kSetOrigins> count_{};
};

// A set an earlier run stored whose end never came (the gateway stopped
// before it was read back): found by the journal at the start and told to
// its face. It is never written again.
struct AbandonedSet {
  SetOrigin origin = SetOrigin::console;
  std::string who, ref;
  int channel = 0;
  std::string code;          // its code as the journal names it ("W")
  std::optional<int> value;  // the value stored, raw
};

class SetService {
 public:
  static constexpr double kVerifyTime = 30;  // a set not read back by then is not verified

  explicit SetService(Core& core) : core_(core) {}
  SetService(const SetService&) = delete;
  SetService& operator=(const SetService&) = delete;

  // Whether `origin` may write; `why_not` names the switch in the refusal
  // ("writes are off (the gateway runs without --mqtt-write)"). The console
  // and a file may write from the start, the network faces once they say so.
  void allow(SetOrigin origin, bool allowed, std::string why_not = {});

  // Applies the policy and stores the set (or holds it while the line is keyed).
  SetTicket submit(const SetRequest& request);
  // Several sets that are stored all or none (one Modbus write of several
  // registers): a ticket for each, in order. When one is refused, the first
  // refused one has its refused ticket and the others are dropped untold
  // (their tickets are empty, id 0); otherwise every one is submitted.
  std::vector<SetTicket> submit_all(std::span<const SetRequest> requests);
  // The face refused the set before the policy could judge it (a payload
  // that is no number, a register that is no code): told and counted alike.
  SetTicket reject(const SetRequest& request, SetRefusal refusal, std::string reason);
  // A parameter file's record stored as a whole on `channel` (store_record,
  // with its own checks): followed as a set of the whole parameter set.
  SetTicket stored_whole(SetOrigin origin, std::string who, int channel);

  // The link's write_verified and write_failed end the sets in flight on
  // their channel; every other event is ignored.
  void heard(const LinkEvent& e);
  // Stores the held sets once the line is no longer keyed, and ends the sets
  // whose channel has been re-read (its mark left "A" and "?") or whose time
  // ran out. The core calls it as it moves the line on; a face may call it
  // from its own pass too. Its time is the core's pacer's.
  void service();
  // When service() must run next for a deadline; kNever when none.
  double next_due() const;

  using ListenerId = std::size_t;  // 0: none
  // A listener hears every set as it is stored and as it ends (a refused
  // one at once, ended). One removed while the listeners are told hears
  // nothing more.
  ListenerId listen(SetListener listener);
  void unlisten(ListenerId id);

  uint64_t count(SetOrigin origin, SetOutcome outcome) const { return counts_.count(origin, outcome); }
  const SetCounts& counts() const { return counts_; }
  // The origin of the newest set on `ch` whose result is awaited; empty when none is.
  std::optional<SetOrigin> in_flight(int ch) const;
  // Whether the last set of `origin` on `ch` was refused (until one is stored).
  bool last_refused(SetOrigin origin, int ch) const;

  // The sets an earlier run left without an end, as its journal found them;
  // each face tells its own. last_abandoned holds for a channel until the
  // face's next set on it.
  void found_abandoned(std::vector<AbandonedSet> sets);
  const std::vector<AbandonedSet>& abandoned() const { return abandoned_; }
  bool last_abandoned(SetOrigin origin, int ch) const;

 private:
  struct Flight {
    SetRecord rec;
    double deadline = 0;
    bool held = false;  // not yet stored: the line was keyed
  };
  struct Listener {
    ListenerId id;
    std::shared_ptr<const SetListener> fn;
  };

  double now() const;
  SetRefusal judge(const SetRequest& r, int16_t& value, std::string& reason) const;
  SetTicket refuse(const SetRequest& r, SetRefusal refusal, std::string reason);
  void store(Flight& f);
  void end(SetRecord rec, SetOutcome outcome, SetEnd why, std::string reason);
  void tell_stored(SetRecord rec);
  void tell(const SetRecord& rec);
  void note_last(SetOrigin origin, int ch, bool refused);

  Core& core_;
  SetCounts counts_;
  std::array<bool, kSetOrigins> allowed_{true, true, false, false, false};
  std::array<std::string, kSetOrigins> why_not_{};
  std::vector<Flight> flights_;
  std::array<std::array<bool, kChannelRows>, kSetOrigins> refused_last_{};
  std::array<std::array<bool, kChannelRows>, kSetOrigins> abandoned_last_{};
  std::vector<AbandonedSet> abandoned_;
  std::vector<Listener> listeners_;
  ListenerId last_listener_ = 0;
  SetId last_id_ = 0;
};

}  // namespace tempbus
